#pragma once
// How the client reads protocol values when it does arithmetic on them or
// compares them. These rules match the client's own variant value, so code
// that holds variants and code that holds protocol values agree.
#include <cstdint>
#include <string>

#include "Parameter/Value.pb.h"

namespace Oskavel {

using ProtocolValue = UldaProtocolMessage::Value;

// The integer reading used by every range, taper and remapping rule: the
// payload of an int_value, 0 for every other kind (no conversion of floats,
// texts or 64-bit integers).
std::int32_t ValueAsInt(const ProtocolValue& value);

// The payload of a float_value, 0 for every other kind.
float ValueAsFloat(const ProtocolValue& value);

bool ValueIsInt(const ProtocolValue& value);
bool ValueIsFloat(const ProtocolValue& value);

// Same kind and same content. null_value (whatever its number) and an unset
// oneof are both the null value; floats compare bit for bit; texts up to
// their first NUL; a UUID of a length other than 16 is the nil UUID.
bool ValuesEqual(const ProtocolValue& a, const ProtocolValue& b);

ProtocolValue IntValue(std::int32_t v);
ProtocolValue Int64Value(std::int64_t v);
ProtocolValue FloatValue(float v);
ProtocolValue TextValue(const std::string& v);
ProtocolValue NullValue();

// The value as the client writes it: the null value always as null_value 0
// (never an empty message), texts cut at their first NUL, UUIDs as exactly
// 16 bytes.
ProtocolValue WrittenForm(const ProtocolValue& value);

// Rounds half away from zero and saturates to the 32-bit range; NaN gives 0.
std::int32_t RoundToInt32(float x);
std::int32_t SaturateToInt32(std::int64_t x);

}  // namespace Oskavel
