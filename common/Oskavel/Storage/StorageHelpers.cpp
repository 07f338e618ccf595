/*
 * Turns user text into file names and ids into folder paths, and reads ids back from such paths.
 * The path builders share one helper that appends a component, and the parsers share one that
 * takes the last component, so text that is no path ends as a failed parse rather than an
 * exception. Nothing here touches the disk or keeps state.
 */
#include "Oskavel/Storage/StorageHelpers.h"

#include <cstdio>
#include <cstring>

#include <Poco/Path.h>

namespace Oskavel {

const char kDefaultFileName[] = "Untitled";

namespace {

// Takes an unsigned byte because a signed char would put UTF-8 bytes from 0x80 up below 0x20, and
// they would be dropped as control characters.
bool IsRemoved(unsigned char c, bool also_blanks) {
  if (c < 0x20 || c == 0x7f) return true;
  if (also_blanks && c == ' ') return true;
  return std::strchr("\"#@,;:<>*^|?\\/.", c) != nullptr;
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The whole text as a hexadecimal number; false for an empty text or any
// other character.
bool ParseHex(const std::string& text, unsigned* value) {
  if (text.empty()) return false;
  unsigned v = 0;
  // Accepts no sign and no "0x" prefix: "1f" gives 1 * 16 + 15 = 31. *value is written only once
  // every character has passed.
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  *value = v;
  return true;
}

// Empty for a path that ends in a separator or that Poco cannot parse; both callers then report
// failure.
std::string FileNameOf(const std::string& path) {
  try {
    return Poco::Path(path).getFileName();
  } catch (...) {
    return std::string();
  }
}

std::string Join(const std::string& base, const std::string& name) {
  Poco::Path path(base);
  // Without this, setFileName would replace the last part of a base lacking a final separator:
  // "/data" and "A3" must give "/data/A3".
  path.makeDirectory();
  path.setFileName(name);
  return path.toString();
}

}  // namespace

std::string MakeLegalFileName(const std::string& name, bool also_blanks) {
  std::string legal;
  legal.reserve(name.size());
  for (char c : name) {
    if (!IsRemoved(static_cast<unsigned char>(c), also_blanks)) legal.push_back(c);
  }
  // legal[128] is the first byte to be dropped. If a three-byte character fills bytes 127 to 129,
  // that byte is a continuation byte and the cut moves back to 127. Trimming comes afterwards
  // because the cut can expose a space at the end.
  if (legal.size() > kMaxFileNameBytes) {
    // Back up to the first byte of the character that the limit would cut.
    std::size_t cut = kMaxFileNameBytes;
    while (cut > 0 && IsContinuationByte(legal[cut])) --cut;
    legal.resize(cut);
  }
  while (!legal.empty() && IsTrailingSpace(legal.back())) legal.pop_back();
  if (legal.empty()) legal = kDefaultFileName;
  return legal;
}

std::uint8_t UuidByteSum(const Poco::UUID& uuid) {
  unsigned char bytes[16];
  uuid.copyTo(reinterpret_cast<char*>(bytes));
  // Sixteen bytes of 0xFF add up to 4080 (0xFF0), which leaves 0xF0 and so the bucket "F0".
  unsigned sum = 0;
  for (unsigned char b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum & 0xff);
}

std::string UuidBucketName(const Poco::UUID& uuid) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", UuidByteSum(uuid));
  return text;
}

std::string UuidStoragePath(const std::string& base, const Poco::UUID& uuid) {
  return Join(Join(base, UuidBucketName(uuid)), uuid.toString());
}

Poco::UUID ParseUuidOrNull(const std::string& path) {
  Poco::UUID uuid;
  if (!uuid.tryParse(FileNameOf(path))) return Poco::UUID::null();
  return uuid;
}

bool ParseBuiltInSampleLibraryName(const std::string& path, BuiltInContentId* out) {
  const std::string name = FileNameOf(path);
  // Keeps substr(3, 4) from throwing; a name of exactly 3 characters gives it an empty text, which
  // ParseHex refuses. Two and four digits at most also keep the values within 8 and 16 bits. *out
  // is untouched unless both parts parse.
  if (name.size() < 3) return false;
  unsigned vendor = 0;
  unsigned bank = 0;
  if (!ParseHex(name.substr(0, 2), &vendor) || !ParseHex(name.substr(3, 4), &bank)) return false;
  out->SetVendor(static_cast<std::uint8_t>(vendor));
  out->SetBank(static_cast<std::uint16_t>(bank));
  out->SetContentType(kContentTypeSample);
  out->SetIndex(-1);
  return true;
}

std::string BuiltInContentPath(const std::string& base, const BuiltInContentId& id) {
  char folder[16];
  // Vendor 1 and bank 0x12 give "01-0012", which ParseBuiltInSampleLibraryName reads back to the
  // same two values.
  std::snprintf(folder, sizeof folder, "%02X-%04X", id.Vendor(), id.Bank());
  return Join(Join(base, ContentTypeFolderName(id.ContentType())), folder);
}

std::string BuiltInContentItemPath(const std::string& base, const BuiltInContentId& id) {
  return Join(BuiltInContentPath(base, id), id.ToUuid().toString());
}

}  // namespace Oskavel
