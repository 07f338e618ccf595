#pragma once
// Small helpers of the storage code: file names made from user text, the
// two-level folders that spread stored items by UUID, and the folders of the
// maker's built-in content.
#include <cstdint>
#include <string>

#include <Poco/UUID.h>

#include "Oskavel/Uuid/UuidBytes.h"

namespace Oskavel {

// What MakeLegalFileName gives when nothing of the name is left.
extern const char kDefaultFileName[];  // "Untitled"
inline constexpr std::size_t kMaxFileNameBytes = 128;

// A name that is safe as one file-name component everywhere:
// 1. removes each of  " # @ , ; : < > * ^ | ? \ / .  and every control
//    character (below 0x20, and 0x7f); with also_blanks spaces too;
// 2. keeps at most the first 128 bytes, never cutting a UTF-8 character;
// 3. removes trailing white space.
// An empty result becomes kDefaultFileName.
std::string MakeLegalFileName(const std::string& name, bool also_blanks);

// The sum of the UUID's 16 bytes modulo 256, and that sum as two uppercase
// hexadecimal digits: the bucket folder of a stored item.
std::uint8_t UuidByteSum(const Poco::UUID& uuid);
std::string UuidBucketName(const Poco::UUID& uuid);
// base / bucket / the UUID's lowercase text.
std::string UuidStoragePath(const std::string& base, const Poco::UUID& uuid);
// The path's file name read as UUID text; the null UUID when it is none.
Poco::UUID ParseUuidOrNull(const std::string& path);

// Reads a sample library's folder name ("VV-BBBB": vendor and bank in
// hexadecimal) into *out: vendor, bank, content type sample and index -1;
// the other bytes stay as they were. False for a name shorter than 3
// characters or a part that is not hexadecimal.
bool ParseBuiltInSampleLibraryName(const std::string& path, BuiltInContentId* out);
// base / content type folder / "VV-BBBB".
std::string BuiltInContentPath(const std::string& base, const BuiltInContentId& id);
// BuiltInContentPath / the text of the UUID of the id's 16 bytes.
std::string BuiltInContentItemPath(const std::string& base, const BuiltInContentId& id);

}  // namespace Oskavel
