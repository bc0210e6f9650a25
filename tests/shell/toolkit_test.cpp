#include "shell/toolkit.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dovra::shell {
namespace {

// GTK sets every category from the environment, with or without a display;
// numbers must come back to the C form while the rest follows the user.
TEST(Toolkit, NumbersKeepTheCFormWhileTheRestFollowsTheUser) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(start_toolkit());
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");
  EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C.UTF-8");
  char text[32];
  std::snprintf(text, sizeof text, "%g", 2.5);
  EXPECT_STREQ(text, "2.5");
}

}  // namespace
}  // namespace dovra::shell
