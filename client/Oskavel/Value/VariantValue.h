#pragma once
// The client's tagged value: nothing, a 32-bit or 64-bit integer, a 32-bit
// float, a text or a UUID, converting exactly to and from the protocol's
// Value. Numbers and texts below 56 characters live inside the value, so
// copying and comparing the common values allocates nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/UUID.h>

#include "Parameter/Value.pb.h"

namespace Oskavel {

class VariantValue {
 public:
  enum Type : std::uint8_t {
    TypeNull = 0,
    TypeInt = 1,
    TypeInt64 = 2,
    TypeFloat = 3,
    TypeInlineText = 4,  // fewer than 56 characters, stored in the value
    TypeHeapText = 5,    // 56 characters or more, on the heap, owned
    TypeUuid = 6,        // 16 bytes in network (RFC 4122) order
  };

  static constexpr std::size_t kPayloadSize = 56;

  VariantValue() { payload_.int64_value = 0; }
  VariantValue(const VariantValue& other) : VariantValue() { Assign(other); }
  VariantValue(VariantValue&& other) noexcept;
  VariantValue& operator=(const VariantValue& other) {
    Assign(other);
    return *this;
  }
  VariantValue& operator=(VariantValue&& other) noexcept;
  ~VariantValue() { FreeText(); }

  static VariantValue MakeInt(std::int32_t v);
  static VariantValue MakeInt64(std::int64_t v);
  static VariantValue MakeFloat(float v);
  static VariantValue MakeText(const std::string& text);
  static VariantValue MakeUuid(const Poco::UUID& uuid);
  // The value of a protocol message (see FromMessage).
  static VariantValue FromProtocol(const UldaProtocolMessage::Value& message);

  void Assign(const VariantValue& other);
  void SetNull();
  void SetInt(std::int32_t v);
  void SetInt64(std::int64_t v);
  void SetFloat(float v);
  // A null pointer sets the empty text.
  void SetText(const char* text);
  // The string's characters up to its first NUL.
  void SetTextFromString(const std::string& text);
  void SetUuid(const Poco::UUID& uuid);

  Type GetType() const { return type_; }
  bool IsNull() const { return type_ == TypeNull; }
  bool IsText() const { return type_ == TypeInlineText || type_ == TypeHeapText; }

  // The int32 payload of an int32 value, 0 for every other kind: the
  // integer reading of all range, taper and remapping rules.
  std::int32_t AsInt() const { return type_ == TypeInt ? payload_.int_value : 0; }
  // The int64 payload of an int64 value, 0 for every other kind.
  std::int64_t AsInt64() const { return type_ == TypeInt64 ? payload_.int64_value : 0; }
  // The text of a text value; the empty text for every other kind.
  std::string GetText() const;
  // The UUID of a UUID value; the null UUID for every other kind.
  Poco::UUID ToUuid() const;

  // Same kind and same content: floats bit for bit, texts byte for byte.
  // No cross-kind equality (int 5 and int64 5 differ).
  bool Equals(const VariantValue& other) const;
  bool operator==(const VariantValue& other) const { return Equals(other); }
  bool operator!=(const VariantValue& other) const { return !Equals(other); }

  // Conversions to plain types. Floats are truncated toward zero and
  // saturate at the target's limits (NaN gives 0); an int64 saturates into
  // an int32. Texts are parsed as decimal numbers with ',' as thousands
  // separator and '.' as decimal point; a text that does not parse gives 0.
  bool ToBool() const;
  std::int32_t ToInt() const;
  std::int64_t ToInt64() const;
  double ToDouble() const;
  // "<null>", the number ("%d", "%lld", "%f"), the text, or the UUID's
  // 36-character lowercase form; never cut short.
  std::string ToText() const;
  // A UUID value's UUID, or a text parsed as a UUID; otherwise, and for a
  // text that does not parse, the null UUID.
  Poco::UUID ParseUuid() const;

  // Sets exactly one member of the message's oneof; null as null_value 0.
  void ToMessage(UldaProtocolMessage::Value* message) const;
  // Reads the message's oneof: an unset oneof is null, texts end at their
  // first NUL. A uuid_value of another length than 16 bytes is not a UUID
  // and reads as null, so it is never written back as the null UUID.
  void FromMessage(const UldaProtocolMessage::Value& message);
  // Reads the message and converts it to the requested kind (0 to 6); an
  // unknown kind, and a malformed UUID, leave this value null.
  void FromMessageAs(const UldaProtocolMessage::Value& message, int requested_type);

 private:
  void FreeText();
  const char* TextPointer() const;

  union Payload {
    std::int32_t int_value;
    std::int64_t int64_value;
    float float_value;
    char inline_text[kPayloadSize];
    char* heap_text;
    unsigned char uuid[16];
  } payload_;
  Type type_ = TypeNull;
};

}  // namespace Oskavel
