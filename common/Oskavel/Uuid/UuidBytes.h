#pragma once
// The 16-byte form of UUIDs inside protocol messages, and the names of the
// vendors and content types that the bytes of built-in content ids carry.
#include <array>
#include <cstdint>
#include <string>

#include <Poco/UUID.h>

namespace Oskavel {

// RFC 4122 (network) byte order: time-low, time-mid, time-high-and-version,
// clock sequence, node; the order of the UUID's text form.
void UuidToBytes(const Poco::UUID& uuid, std::string* out);

// Exactly 16 bytes give that UUID and true; any other length gives the null
// UUID and false.
bool UuidFromBytes(const std::string& bytes, Poco::UUID* out);

// The 16 bytes and true; for the null UUID an empty string and false.
bool UuidToBytesIfNotNull(const Poco::UUID& uuid, std::string* out);

// Copies the 16 bytes when the string holds exactly 16, else fills the buffer
// with zeros (the null UUID) and returns false.
bool UuidBytesFromString(const std::string& bytes, unsigned char out[16]);

// Vendor byte: byte 4 of a collection's UUID.
enum Vendor : std::uint8_t {
  kVendorUlda = 0,
  kVendorQen = 1,
  kVendorUnknown = 255,
};

std::string VendorName(std::uint8_t vendor);
// Exact, case-sensitive match against VendorName(0) and VendorName(1); 255 otherwise.
std::uint8_t ParseVendorName(const std::string& text);

enum ContentType : std::uint8_t {
  kContentTypeSample = 1,
  kContentTypeMultiSample = 2,
  kContentTypeMultiSampleSet = 3,
  kContentTypeMonolithicPcm = 4,
  kContentTypePerformance = 5,
  kContentTypeProgram = 6,
  kContentTypeVoiceModel = 7,
  kContentTypeEffect = 8,
};

// The 16-byte layout of the maker's built-in content ids, most significant
// byte first: "Ulda", vendor, four zero bytes, content type, bank (16-bit,
// least significant byte first), index (signed 32-bit, least significant
// byte first; -1 names a whole sample library).
struct BuiltInContentId {
  std::array<unsigned char, 16> bytes{};

  std::uint8_t Vendor() const { return bytes[4]; }
  std::uint8_t ContentType() const { return bytes[9]; }
  std::uint16_t Bank() const;
  std::int32_t Index() const;
  void SetVendor(std::uint8_t vendor) { bytes[4] = vendor; }
  void SetContentType(std::uint8_t type) { bytes[9] = type; }
  void SetBank(std::uint16_t bank);
  void SetIndex(std::int32_t index);

  Poco::UUID ToUuid() const;
  static BuiltInContentId FromUuid(const Poco::UUID& uuid);
};

std::string ContentTypeName(std::uint8_t type);
std::string ContentTypeFolderName(std::uint8_t type);
std::string ContentTypeDisplayName(const BuiltInContentId& id);

BuiltInContentId MakeBuiltInVoiceModelId(std::int32_t index);
bool IsBuiltInVoiceModelId(const BuiltInContentId& id, std::int32_t index);
BuiltInContentId MakeBuiltInEffectId(std::int32_t index);
bool IsBuiltInEffectId(const BuiltInContentId& id, std::int32_t index);

// Bytes 0 to 3 are "Ulda" and bytes 6 and 7 are zero.
bool IsBuiltInContentId(const Poco::UUID& uuid);

}  // namespace Oskavel
