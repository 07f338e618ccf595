/*
 * Reads, compares and normalises protocol values without converting one kind into another, and
 * brings numbers into the 32-bit range. ValuesEqual and WrittenForm share the same helpers for
 * null, texts and UUIDs, so values that compare equal also have the same written content. Changing
 * a helper changes both. The functions keep no state.
 */
#include "Oskavel/Parameter/ValueReading.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Oskavel {
namespace {

// Unset and null_value are different cases of the oneof, so callers must ask this before they
// compare or switch on the case.
bool IsNull(const ProtocolValue& v) {
  return v.value_type_case() == ProtocolValue::VALUE_TYPE_NOT_SET ||
         v.value_type_case() == ProtocolValue::kNullValue;
}

std::string TextUpToNul(const std::string& s) { return std::string(s.c_str()); }

// Any wrong length gives sixteen zero bytes, so a 15-byte and a 20-byte UUID compare equal.
std::string UuidBytes(const std::string& bytes) {
  return bytes.size() == 16 ? bytes : std::string(16, '\0');
}

std::uint32_t FloatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

std::int32_t ValueAsInt(const ProtocolValue& value) {
  return value.value_type_case() == ProtocolValue::kIntValue ? value.int_value() : 0;
}

float ValueAsFloat(const ProtocolValue& value) {
  return value.value_type_case() == ProtocolValue::kFloatValue ? value.float_value() : 0.0f;
}

bool ValueIsInt(const ProtocolValue& value) { return value.value_type_case() == ProtocolValue::kIntValue; }
bool ValueIsFloat(const ProtocolValue& value) { return value.value_type_case() == ProtocolValue::kFloatValue; }

bool ValuesEqual(const ProtocolValue& a, const ProtocolValue& b) {
  if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
  if (a.value_type_case() != b.value_type_case()) return false;
  switch (a.value_type_case()) {
    case ProtocolValue::kIntValue:
      return a.int_value() == b.int_value();
    case ProtocolValue::kInt64Value:
      return a.int_64_value() == b.int_64_value();
    case ProtocolValue::kFloatValue:
      // By bits, a NaN equals an identical NaN, and 0.0 differs from -0.0.
      return FloatBits(a.float_value()) == FloatBits(b.float_value());
    case ProtocolValue::kStringValue:
      return TextUpToNul(a.string_value()) == TextUpToNul(b.string_value());
    case ProtocolValue::kUuidValue:
      return UuidBytes(a.uuid_value()) == UuidBytes(b.uuid_value());
    default:
      return false;
  }
}

ProtocolValue IntValue(std::int32_t v) {
  ProtocolValue value;
  value.set_int_value(v);
  return value;
}

ProtocolValue Int64Value(std::int64_t v) {
  ProtocolValue value;
  value.set_int_64_value(v);
  return value;
}

ProtocolValue FloatValue(float v) {
  ProtocolValue value;
  value.set_float_value(v);
  return value;
}

ProtocolValue TextValue(const std::string& v) {
  ProtocolValue value;
  value.set_string_value(v);
  return value;
}

ProtocolValue NullValue() {
  ProtocolValue value;
  // Setting a oneof member marks it as present even when the number is 0, which keeps the message
  // from being empty.
  value.set_null_value(0);
  return value;
}

ProtocolValue WrittenForm(const ProtocolValue& value) {
  if (IsNull(value)) return NullValue();
  // The copy keeps numbers as they are; only texts and UUIDs are then replaced by their normal
  // form.
  ProtocolValue out = value;
  if (value.value_type_case() == ProtocolValue::kStringValue) {
    out.set_string_value(TextUpToNul(value.string_value()));
  } else if (value.value_type_case() == ProtocolValue::kUuidValue) {
    out.set_uuid_value(UuidBytes(value.uuid_value()));
  }
  return out;
}

// 2.5 gives 3 and -2.5 gives -3. The limits are checked after rounding and before the cast, which
// is undefined outside the range.
std::int32_t RoundToInt32(float x) {
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  // A float cannot hold 2147483647, so the test uses 2^31; the next float below it, 2147483520,
  // casts without loss.
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  // The comparison is strict because -2^31 itself fits an int32.
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Compares in 64 bits before narrowing: 3000000000 gives 2147483647 instead of a wrapped negative
// number.
std::int32_t SaturateToInt32(std::int64_t x) {
  if (x > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (x < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace Oskavel
