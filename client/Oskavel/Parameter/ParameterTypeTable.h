#pragma once
// The client numbers descriptor kinds in its own order, in which the
// multisample selector comes sixth, before the object alias and the object
// selector. One table converts both ways.
#include <cstdint>

namespace Oskavel {

// Entry k is the protocol's ParameterDescriptor.Type number of the client's
// kind k.
inline constexpr std::int32_t kParameterTypeTable[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};

inline constexpr std::int32_t kParameterTypeString = 2;
inline constexpr std::int32_t kParameterTypeStringList = 3;

// A kind outside the table is written as NUMERIC_INT (0).
constexpr std::int32_t ParameterTypeToProtocol(std::int32_t local_type) {
  return local_type >= 0 && local_type < 9 ? kParameterTypeTable[local_type] : 0;
}

// A protocol number outside the table (the enumeration is open) reads as the
// client's kind 0, a numeric integer.
constexpr std::int32_t ParameterTypeFromProtocol(std::int32_t protocol_type) {
  for (std::int32_t k = 0; k < 9; ++k) {
    if (kParameterTypeTable[k] == protocol_type) return k;
  }
  return 0;
}

}  // namespace Oskavel
