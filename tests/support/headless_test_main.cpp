// GoogleTest with the headless window system installed, as vastrel-render
// installs it: the raster guard's notice becomes a recorded message box.

#include <gtest/gtest.h>

#include "window/headless/headless_window_system.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vastrel::ws::headless::install();
  return RUN_ALL_TESTS();
}
