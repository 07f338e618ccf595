/*
 * Keeps one value as a type tag beside a 56-byte union and converts it to and from plain types and
 * the protocol's message. Reads switch on the tag, so tag and payload must change together;
 * setters release an old heap text before they overwrite the payload. Texts enter through SetText,
 * which picks inline or heap storage by length alone. FromMessageAs chains the rest: it reads the
 * message into a temporary, converts that, and stores the result with a setter. Nothing here
 * locks, so sharing a value that may change between threads needs a lock outside.
 */
#include "Oskavel/Value/VariantValue.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include <Poco/NumberParser.h>

#include "Oskavel/Uuid/UuidBytes.h"

namespace Oskavel {
namespace {

// Casting a floating value outside the integer's range is undefined in C++, so NaN and both ends
// are settled before the cast. For int32, 2147483647.5 lies below the upper bound and truncates to
// 2147483647, while 3e9 returns the maximum.
template <typename Int>
Int TruncateToInteger(double v) {
  if (std::isnan(v)) return 0;
  // Both limits are powers of two (or one less), so the comparisons are exact.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  // The bound is one above the maximum, because a double cannot hold 2^63 - 1 exactly; hence the
  // test with >= below.
  constexpr double kHigh = -kLow;
  if (v <= kLow) return std::numeric_limits<Int>::min();
  if (v >= kHigh) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Avoids an out-of-range cast: 1e39 becomes infinity. NaN fails both comparisons and passes
// through the cast as NaN.
float NarrowToFloat(double v) {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tries a 32-byte stack buffer first and formats again into the string only when the text is
// longer. The first vsnprintf uses up its argument list, so the second pass needs the copy taken
// beforehand. A formatting error gives the empty text.
std::string Format(const char* format, ...) {
  char small[32];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  // vsnprintf returns the full length without the NUL, so 31 characters fit and 32 do not. The
  // largest float printed with "%f" takes 46.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length > 0) {
    // One extra character leaves room for the NUL that vsnprintf writes; the second resize drops
    // it.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

VariantValue::VariantValue(VariantValue&& other) noexcept : payload_(other.payload_), type_(other.type_) {
  // The heap text changes hands; the other value is left null.
  other.type_ = TypeNull;
  other.payload_.int64_value = 0;
}

VariantValue& VariantValue::operator=(VariantValue&& other) noexcept {
  // Without this test a self-move would free the text and leave the value null.
  if (this != &other) {
    FreeText();
    payload_ = other.payload_;
    type_ = other.type_;
    other.type_ = TypeNull;
    other.payload_.int64_value = 0;
  }
  return *this;
}

VariantValue VariantValue::MakeInt(std::int32_t v) {
  VariantValue value;
  value.SetInt(v);
  return value;
}

VariantValue VariantValue::MakeInt64(std::int64_t v) {
  VariantValue value;
  value.SetInt64(v);
  return value;
}

VariantValue VariantValue::MakeFloat(float v) {
  VariantValue value;
  value.SetFloat(v);
  return value;
}

VariantValue VariantValue::MakeText(const std::string& text) {
  VariantValue value;
  value.SetTextFromString(text);
  return value;
}

VariantValue VariantValue::MakeUuid(const Poco::UUID& uuid) {
  VariantValue value;
  value.SetUuid(uuid);
  return value;
}

VariantValue VariantValue::FromProtocol(const UldaProtocolMessage::Value& message) {
  VariantValue value;
  value.FromMessage(message);
  return value;
}

// Leaves the tag unchanged, so a caller must set tag and payload afterwards; until then a heap
// text would have a null pointer behind it.
void VariantValue::FreeText() {
  if (type_ == TypeHeapText) {
    delete[] payload_.heap_text;
    payload_.heap_text = nullptr;
  }
}

// The pointer leads into this value's own storage and holds only until the value is next changed,
// moved from or destroyed.
const char* VariantValue::TextPointer() const {
  if (type_ == TypeInlineText) return payload_.inline_text;
  if (type_ == TypeHeapText) return payload_.heap_text;
  return "";
}

// A text is copied through SetText because sharing the heap pointer would make both destructors
// delete it. The other kinds own nothing, so their union is copied whole.
void VariantValue::Assign(const VariantValue& other) {
  if (this == &other) return;
  switch (other.type_) {
    case TypeInlineText:
    case TypeHeapText:
      SetText(other.TextPointer());
      break;
    case TypeNull:
      SetNull();
      break;
    default:
      FreeText();
      payload_ = other.payload_;
      type_ = other.type_;
      break;
  }
}

void VariantValue::SetNull() {
  FreeText();
  type_ = TypeNull;
  payload_.int64_value = 0;
}

void VariantValue::SetInt(std::int32_t v) {
  FreeText();
  type_ = TypeInt;
  payload_.int_value = v;
}

void VariantValue::SetInt64(std::int64_t v) {
  FreeText();
  type_ = TypeInt64;
  payload_.int64_value = v;
}

void VariantValue::SetFloat(float v) {
  FreeText();
  type_ = TypeFloat;
  payload_.float_value = v;
}

// 55 characters and the NUL just fill the inline payload; 56 characters go to the heap as 57
// bytes. As the length alone decides the tag, equal texts have equal tags, which Equals relies on.
void VariantValue::SetText(const char* text) {
  if (!text) text = "";
  const std::size_t length = std::strlen(text);
  // Copy first: the text may be this value's own.
  if (length < kPayloadSize) {
    char copy[kPayloadSize];
    std::memcpy(copy, text, length + 1);
    FreeText();
    std::memcpy(payload_.inline_text, copy, length + 1);
    type_ = TypeInlineText;
  } else {
    // Allocating before freeing means that a failed allocation throws with the old value still
    // intact.
    char* heap = new char[length + 1];
    std::memcpy(heap, text, length + 1);
    FreeText();
    payload_.heap_text = heap;
    type_ = TypeHeapText;
  }
}

void VariantValue::SetTextFromString(const std::string& text) { SetText(text.c_str()); }

void VariantValue::SetUuid(const Poco::UUID& uuid) {
  FreeText();
  type_ = TypeUuid;
  std::string bytes;
  UuidToBytes(uuid, &bytes);
  std::memcpy(payload_.uuid, bytes.data(), sizeof payload_.uuid);
}

std::string VariantValue::GetText() const { return IsText() ? std::string(TextPointer()) : std::string(); }

Poco::UUID VariantValue::ToUuid() const {
  if (type_ != TypeUuid) return Poco::UUID::null();
  Poco::UUID uuid;
  UuidFromBytes(std::string(reinterpret_cast<const char*>(payload_.uuid), sizeof payload_.uuid), &uuid);
  return uuid;
}

// Comparing tags first is enough for texts too, since inline and heap texts differ in length.
bool VariantValue::Equals(const VariantValue& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case TypeNull:
      return true;
    case TypeInt:
    case TypeFloat:
      // Only the first four bytes belong to these kinds; the rest of the union may hold remains of
      // an earlier value. Comparing bits makes a NaN equal to an identical NaN, and 0.0 different
      // from -0.0.
      return std::memcmp(&payload_, &other.payload_, 4) == 0;
    case TypeInt64:
      return payload_.int64_value == other.payload_.int64_value;
    case TypeInlineText:
    case TypeHeapText:
      return std::strcmp(TextPointer(), other.TextPointer()) == 0;
    case TypeUuid:
      return std::memcmp(payload_.uuid, other.payload_.uuid, sizeof payload_.uuid) == 0;
  }
  return false;
}

bool VariantValue::ToBool() const {
  switch (type_) {
    case TypeInt:
      return payload_.int_value != 0;
    case TypeInt64:
      return payload_.int64_value != 0;
    case TypeFloat:
      return payload_.float_value != 0.0f;  // a NaN gives true
    case TypeInlineText:
    case TypeHeapText:
      // Only emptiness counts: the text "0" gives true here although ToInt gives 0.
      return TextPointer()[0] != '\0';
    case TypeUuid:
      return !ToUuid().isNull();
    default:
      return false;
  }
}

std::int32_t VariantValue::ToInt() const {
  switch (type_) {
    case TypeInt:
      return payload_.int_value;
    case TypeInt64:
      if (payload_.int64_value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
      if (payload_.int64_value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
      return static_cast<std::int32_t>(payload_.int64_value);
    case TypeFloat:
      return TruncateToInteger<std::int32_t>(payload_.float_value);
    case TypeInlineText:
    case TypeHeapText: {
      int parsed = 0;
      // This parser takes whole numbers only, so the text "12.5" gives 0, while the float 12.5
      // gives 12. A text beyond the int32 range also gives 0 instead of saturating.
      return Poco::NumberParser::tryParse(TextPointer(), parsed, ',') ? parsed : 0;
    }
    default:
      return 0;
  }
}

std::int64_t VariantValue::ToInt64() const {
  switch (type_) {
    case TypeInt:
      return payload_.int_value;
    case TypeInt64:
      return payload_.int64_value;
    case TypeFloat:
      return TruncateToInteger<std::int64_t>(payload_.float_value);
    case TypeInlineText:
    case TypeHeapText: {
      Poco::Int64 parsed = 0;
      return Poco::NumberParser::tryParse64(TextPointer(), parsed, ',') ? parsed : 0;
    }
    default:
      return 0;
  }
}

double VariantValue::ToDouble() const {
  switch (type_) {
    case TypeInt:
      return payload_.int_value;
    case TypeInt64:
      // Beyond 2^53 a double no longer holds every integer: 9007199254740993 becomes
      // 9007199254740992.
      return static_cast<double>(payload_.int64_value);
    case TypeFloat:
      return payload_.float_value;
    case TypeInlineText:
    case TypeHeapText: {
      double parsed = 0.0;
      return Poco::NumberParser::tryParseFloat(TextPointer(), parsed, '.', ',') ? parsed : 0.0;
    }
    default:
      return 0.0;
  }
}

std::string VariantValue::ToText() const {
  switch (type_) {
    case TypeNull:
      return "<null>";
    case TypeInt:
      return Format("%d", payload_.int_value);
    case TypeInt64:
      return Format("%lld", static_cast<long long>(payload_.int64_value));
    case TypeFloat:
      // Six decimals are printed, so a small float such as 0.0000001 becomes "0.000000" and does
      // not survive a round trip through text.
      return Format("%f", static_cast<double>(payload_.float_value));
    case TypeInlineText:
    case TypeHeapText:
      return TextPointer();
    case TypeUuid:
      return ToUuid().toString();
  }
  return std::string();
}

Poco::UUID VariantValue::ParseUuid() const {
  if (type_ == TypeUuid) return ToUuid();
  Poco::UUID uuid;
  if (IsText() && uuid.tryParse(TextPointer())) return uuid;
  return Poco::UUID::null();
}

void VariantValue::ToMessage(UldaProtocolMessage::Value* message) const {
  switch (type_) {
    case TypeInt:
      message->set_int_value(payload_.int_value);
      break;
    case TypeInt64:
      message->set_int_64_value(payload_.int64_value);
      break;
    case TypeFloat:
      message->set_float_value(payload_.float_value);
      break;
    case TypeInlineText:
    case TypeHeapText:
      message->set_string_value(TextPointer());
      break;
    case TypeUuid:
      // The length is passed explicitly because a UUID may contain zero bytes, which would end a C
      // string early.
      message->set_uuid_value(reinterpret_cast<const char*>(payload_.uuid), sizeof payload_.uuid);
      break;
    default:
      message->set_null_value(0);
      break;
  }
}

void VariantValue::FromMessage(const UldaProtocolMessage::Value& message) {
  using Message = UldaProtocolMessage::Value;
  switch (message.value_type_case()) {
    case Message::kIntValue:
      SetInt(message.int_value());
      break;
    case Message::kInt64Value:
      SetInt64(message.int_64_value());
      break;
    case Message::kFloatValue:
      SetFloat(message.float_value());
      break;
    case Message::kStringValue:
      SetText(message.string_value().c_str());
      break;
    case Message::kUuidValue: {
      Poco::UUID uuid;
      if (UuidFromBytes(message.uuid_value(), &uuid)) {
        SetUuid(uuid);
      } else {
        SetNull();
      }
      break;
    }
    default:
      SetNull();
      break;
  }
}

// Clearing first makes null the result of every path that sets nothing. The temporary keeps the
// message's own kind, so the conversions below start from the unconverted value.
void VariantValue::FromMessageAs(const UldaProtocolMessage::Value& message, int requested_type) {
  SetNull();
  // A malformed UUID is no value at all, whatever kind is asked for: it must
  // not turn into the null UUID and be written back over a real one.
  if (message.value_type_case() == UldaProtocolMessage::Value::kUuidValue && message.uuid_value().size() != 16) {
    return;
  }
  VariantValue read;
  read.FromMessage(message);
  switch (requested_type) {
    case TypeInt:
      SetInt(read.ToInt());
      break;
    case TypeInt64:
      SetInt64(read.ToInt64());
      break;
    case TypeFloat:
      // Null and UUID read as 0; an int64 goes through double, not float.
      SetFloat(read.type_ == TypeFloat ? read.payload_.float_value : NarrowToFloat(read.ToDouble()));
      break;
    // Both text kinds mean the same request, as SetText picks the storage by length. A null
    // message becomes the text "<null>", not a null value.
    case TypeInlineText:
    case TypeHeapText:
      SetTextFromString(read.ToText());
      break;
    // The result is of UUID kind even when nothing could be parsed: the text "abc" or an integer
    // gives the null UUID.
    case TypeUuid:
      SetUuid(read.ParseUuid());
      break;
    default:
      break;  // null, or a kind that does not exist
  }
}

}  // namespace Oskavel
