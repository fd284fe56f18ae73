// The golden digests without a test framework, for systems where only a small
// program is built or can run: the Debian 11 root, an emulated processor.
// Prints every digest and says which differ from the golden values.
#include <cstdio>

#include "parallel/Parallel.h"
#include "tests/engine/GoldenRenders.h"
#include "tests/engine/MathsDigests.h"

using namespace zarvik;
using namespace zarvik::test;

int main() {
  int differ = 0, total = 0;
  auto report = [&](const std::string &name, std::uint64_t value, std::uint64_t expected) {
    ++total;
    const bool same = value == expected;
    differ += same ? 0 : 1;
    std::printf("%016llx %s%s\n", static_cast<unsigned long long>(value), name.c_str(),
                same ? "" : "  DIFFERS");
  };
  const std::vector<DigestCase> cases = digestCases();
  const std::vector<std::uint64_t> &golden = goldenDigests();
  if (cases.size() != golden.size()) {
    std::printf("digest check: %zu cases but %zu golden values\n", cases.size(), golden.size());
    return 1;
  }
  for (unsigned threads : {0u, 1u}) {
    setRenderThreads(threads);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Settings s;
      cases[i].edit(s);
      report(cases[i].name + (threads ? " (1 thread)" : ""), renderDigest(s), golden[i]);
    }
  }
  setRenderThreads(0);
  for (const MathsDigest &d : mathsDigests())
    report("maths " + d.name, d.value, d.expected);
  std::printf("digest check: %d of %d equal to the golden values\n", total - differ, total);
  return differ == 0 ? 0 : 1;
}
