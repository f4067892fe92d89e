#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vastrel::test_support {

// Captures what the code under test prints on standard output.
class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  std::string text() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace vastrel::test_support
