#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vastrel::test_support {

// Captures what the code under test prints on standard output, from its
// construction to text(); a capture that a failed assertion leaves unread
// ends with the object, so that the next one can begin.
class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!read_) text();
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() {
    std::fflush(stdout);
    read_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool read_ = false;
};

}  // namespace vastrel::test_support
