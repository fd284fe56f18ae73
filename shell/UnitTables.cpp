#include "shell/UnitTables.h"

#include <cstddef>

namespace zarvik::shell {
namespace {

template <std::size_t N> struct Table {
  float value[N];
  Table() {
    for (std::size_t v = 0; v < N; ++v)
      value[v] = float(v) / float(N - 1);
  }
};

// Built on first use; static initialisation is thread-safe.
const Table<256> &bytes() {
  static const Table<256> t;
  return t;
}

const Table<65536> &shorts() {
  static const Table<65536> t;
  return t;
}

} // namespace

const float *byteUnits() { return bytes().value; }

const float *shortUnits() { return shorts().value; }

} // namespace zarvik::shell
