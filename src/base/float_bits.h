#pragma once

#include <cstdint>
#include <cstring>

namespace vastrel {

// The bits of a float: the keys of kept tables and pictures compare lens
// values by these, so that a value always matches itself (a NaN too) and
// 0.0f and -0.0f are told apart.
inline std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace vastrel
