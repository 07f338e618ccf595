/*
 * Converts UUIDs to and from 16 raw bytes, and packs and unpacks the vendor, content type, bank
 * and index that built-in ids carry in those bytes. An id is only a view of a UUID's bytes: the
 * accessors read and write fixed offsets, and ToUuid and FromUuid copy all 16 unchanged. The
 * multi-byte fields are assembled by shifts, so the result does not depend on the machine's byte
 * order. The naming functions map unlisted values to "Unknown" instead of failing.
 */
#include "Oskavel/Uuid/UuidBytes.h"

#include <cstring>

namespace Oskavel {

namespace {

// Four characters with no terminating zero, so compare and copy it with an explicit length of 4,
// never as a C string.
constexpr unsigned char kUlda[4] = {'U', 'l', 'd', 'a'};

bool HasUldaPrefixAndZeroBytes6And7(const unsigned char* b) {
  return std::memcmp(b, kUlda, 4) == 0 && b[6] == 0 && b[7] == 0;
}

BuiltInContentId MakeBuiltInId(std::uint8_t type, std::int32_t index) {
  // The array starts zeroed, so the bytes not set below stay zero; IsBuiltInContentId relies on
  // that for bytes 6 and 7.
  BuiltInContentId id;
  std::memcpy(id.bytes.data(), kUlda, 4);
  id.SetVendor(kVendorUlda);
  id.SetContentType(type);
  id.SetBank(0);
  id.SetIndex(index);
  return id;
}

bool IsBuiltInIdOf(const BuiltInContentId& id, std::uint8_t type, std::int32_t index) {
  return id.ContentType() == type && id.Bank() == 0 && id.Index() == index;
}

}  // namespace

void UuidToBytes(const Poco::UUID& uuid, std::string* out) {
  char bytes[16];
  uuid.copyTo(bytes);
  // The length is passed because the bytes may contain zeros, at which a C string would end.
  out->assign(bytes, sizeof bytes);
}

bool UuidFromBytes(const std::string& bytes, Poco::UUID* out) {
  // *out is overwritten on failure too, so a caller cannot keep an earlier UUID by ignoring the
  // result.
  if (bytes.size() != 16) {
    *out = Poco::UUID::null();
    return false;
  }
  out->copyFrom(bytes.data());
  return true;
}

bool UuidToBytesIfNotNull(const Poco::UUID& uuid, std::string* out) {
  // Lets a message field stay empty for "no UUID"; UuidToBytes alone would store 16 zero bytes.
  // UuidFromBytes turns the empty string back into the null UUID, though with false.
  if (uuid.isNull()) {
    out->clear();
    return false;
  }
  UuidToBytes(uuid, out);
  return true;
}

bool UuidBytesFromString(const std::string& bytes, unsigned char out[16]) {
  if (bytes.size() != 16) {
    std::memset(out, 0, 16);
    return false;
  }
  std::memcpy(out, bytes.data(), 16);
  return true;
}

std::string VendorName(std::uint8_t vendor) {
  switch (vendor) {
    case kVendorUlda: return "Ulda";
    case kVendorQen: return "Qen";
    default: return "Unknown";
  }
}

std::uint8_t ParseVendorName(const std::string& text) {
  // Compares with VendorName's own texts, so the two directions cannot drift apart. The trip is
  // lossy for other values: vendor 7 is named "Unknown", which parses to 255.
  if (text == VendorName(kVendorUlda)) return kVendorUlda;
  if (text == VendorName(kVendorQen)) return kVendorQen;
  return kVendorUnknown;
}

std::uint16_t BuiltInContentId::Bank() const {
  return static_cast<std::uint16_t>(bytes[10] | (bytes[11] << 8));
}

std::int32_t BuiltInContentId::Index() const {
  // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up 24
  // bits would not fit a signed int. Four bytes of 0xFF give 0xFFFFFFFF, which becomes -1.
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[12]) | (static_cast<std::uint32_t>(bytes[13]) << 8) |
                          (static_cast<std::uint32_t>(bytes[14]) << 16) | (static_cast<std::uint32_t>(bytes[15]) << 24);
  return static_cast<std::int32_t>(v);
}

void BuiltInContentId::SetBank(std::uint16_t bank) {
  // Bank 0x0102 is stored as 02 01, the order in which Bank() reads it.
  bytes[10] = static_cast<unsigned char>(bank & 0xff);
  bytes[11] = static_cast<unsigned char>(bank >> 8);
}

void BuiltInContentId::SetIndex(std::int32_t index) {
  // Shifting the unsigned copy gives defined bytes for negative values. Index 300 (0x12C) is
  // stored as 2C 01 00 00.
  const auto v = static_cast<std::uint32_t>(index);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

Poco::UUID BuiltInContentId::ToUuid() const {
  Poco::UUID uuid;
  uuid.copyFrom(reinterpret_cast<const char*>(bytes.data()));
  return uuid;
}

BuiltInContentId BuiltInContentId::FromUuid(const Poco::UUID& uuid) {
  BuiltInContentId id;
  uuid.copyTo(reinterpret_cast<char*>(id.bytes.data()));
  return id;
}

std::string ContentTypeName(std::uint8_t type) {
  switch (type) {
    case kContentTypeSample: return "Sample";
    case kContentTypeMultiSample: return "MultiSample";
    case kContentTypeMultiSampleSet: return "MultiSampleSet";
    case kContentTypeMonolithicPcm: return "Monolithic PCM";
    case kContentTypePerformance: return "Performance";
    case kContentTypeProgram: return "Program";
    case kContentTypeVoiceModel: return "VoiceModel";
    case kContentTypeEffect: return "Effect";
    default: return "Unknown";
  }
}

std::string ContentTypeFolderName(std::uint8_t type) {
  switch (type) {
    // All four sample kinds share one folder, so the folder name cannot be turned back into a
    // content type.
    case kContentTypeSample:
    case kContentTypeMultiSample:
    case kContentTypeMultiSampleSet:
    case kContentTypeMonolithicPcm: return "Sample";
    case kContentTypePerformance: return "Performance";
    case kContentTypeProgram: return "Program";
    case kContentTypeVoiceModel: return "VoiceModel";
    case kContentTypeEffect: return "Effect";
    default: return "Unknown";
  }
}

std::string ContentTypeDisplayName(const BuiltInContentId& id) {
  switch (id.ContentType()) {
    case kContentTypeSample:
      // The test is made before the choice: && binds tighter than ?:. Index -1 alone is not
      // enough; without the prefix and the zero bytes the id is shown as a plain "Sample".
      return HasUldaPrefixAndZeroBytes6And7(id.bytes.data()) && id.Index() == -1 ? "Sample Library" : "Sample";
    case kContentTypeMultiSample: return "Multisample";
    case kContentTypeMultiSampleSet: return "Multisample Set";
    case kContentTypeMonolithicPcm: return "Monolithic PCM";
    case kContentTypePerformance: return "Performance";
    case kContentTypeProgram: return "Program";
    case kContentTypeVoiceModel: return "Synth Engine";
    case kContentTypeEffect: return "Effect";
    default: return "Unknown";
  }
}

BuiltInContentId MakeBuiltInVoiceModelId(std::int32_t index) { return MakeBuiltInId(kContentTypeVoiceModel, index); }

bool IsBuiltInVoiceModelId(const BuiltInContentId& id, std::int32_t index) {
  return IsBuiltInIdOf(id, kContentTypeVoiceModel, index);
}

BuiltInContentId MakeBuiltInEffectId(std::int32_t index) { return MakeBuiltInId(kContentTypeEffect, index); }

bool IsBuiltInEffectId(const BuiltInContentId& id, std::int32_t index) {
  return IsBuiltInIdOf(id, kContentTypeEffect, index);
}

bool IsBuiltInContentId(const Poco::UUID& uuid) {
  unsigned char b[16];
  // Works on a copy of the raw bytes, so any UUID may be passed; content type, bank and index play
  // no part in the answer.
  uuid.copyTo(reinterpret_cast<char*>(b));
  return HasUldaPrefixAndZeroBytes6And7(b);
}

}  // namespace Oskavel
