#pragma once

#include <cstdint>
#include <cstring>

namespace vastrel {

// The bits of a float: keys of tables compare lens values by these, so that
// 0.0f and -0.0f, or two NaNs, never stand for each other.
inline std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace vastrel
