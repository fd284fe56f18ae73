#include <gtest/gtest.h>

#include "engine/Frame.h"
#include "engine/Numeric.h"

using namespace zarvik;

TEST(Frame, SizeLimits) {
  EXPECT_NO_THROW(Frame(3, 2));
  EXPECT_THROW(Frame(0, 10), std::invalid_argument);
}
