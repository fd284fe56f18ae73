// The unwinder's object lookup for older glibc answers as glibc's own
// _dl_find_object does, for this program and for other loaded objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" int __wrap__dl_find_object(void *address, dl_find_object *result);

namespace {

int aGlobal = 1;
void aFunction() {}

TEST(FindObject, AnswersAsGlibc) {
  int onStack = 0;
  struct Case {
    const char *name;
    void *address;
  } cases[] = {
      {"code of this program", reinterpret_cast<void *>(&aFunction)},
      {"data of this program", &aGlobal},
      {"the C library", dlsym(RTLD_DEFAULT, "gnu_get_libc_version")},
      {"the maths library", dlsym(RTLD_DEFAULT, "nextafter")},
      {"the stack", &onStack},
      {"null", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dl_find_object expected{}, actual{};
    const int status = _dl_find_object(c.address, &expected);
    ASSERT_EQ(__wrap__dl_find_object(c.address, &actual), status);
    if (status != 0) continue;
    EXPECT_EQ(actual.dlfo_eh_frame, expected.dlfo_eh_frame);
    EXPECT_EQ(actual.dlfo_map_start, expected.dlfo_map_start);
    EXPECT_EQ(actual.dlfo_map_end, expected.dlfo_map_end);
    // The first and last byte of an object belong to it, the byte after does not
    // (or to another object).
    const auto last = static_cast<char *>(expected.dlfo_map_end) - 1;
    EXPECT_EQ(__wrap__dl_find_object(expected.dlfo_map_start, &actual), 0);
    EXPECT_EQ(actual.dlfo_eh_frame, expected.dlfo_eh_frame);
    EXPECT_EQ(__wrap__dl_find_object(last, &actual), 0);
    EXPECT_EQ(actual.dlfo_eh_frame, expected.dlfo_eh_frame);
    if (__wrap__dl_find_object(last + 1, &actual) == 0) {
      EXPECT_NE(actual.dlfo_eh_frame, expected.dlfo_eh_frame);
    }
  }
}

} // namespace
