#pragma once
// The librarian's own files: their extensions, the extension an exported
// item takes, the header every export writes and the check every import
// makes of it, and where the file choosers start.
#include <cstdint>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include "Oskavel/Storage/LibrarianContainer.h"

namespace Oskavel {
namespace Vornalith {

// The thirteen importable extensions, without a dot, in the order the
// import chooser offers them.
juce::StringArray GetImportableExtensions();
// The thirteen above followed by "vnbackup": the file types registered at start-up.
juce::StringArray GetAllLibrarianExtensions();

inline constexpr const char* kBundleExtension = "vnbundle";
inline constexpr const char* kBackupExtension = "vnbackup";
inline constexpr const char* kSetListExtension = "vnsetlist";
inline constexpr const char* kUnknownExtension = "unknown";

// The extension of an exported item from the storage type name of its
// payload 0 and its lane name (the first additional type of its ObjectInfo,
// or empty). Exact, case-sensitive comparisons; "unknown" for anything else.
std::string ExtensionForObjectType(const std::string& type_name, const std::string& lane_name);

// What the header of an export says beside its kind.
struct ContainerInfoSource {
  // The instrument's "|System Preferences|Version|Version" as text; nullopt
  // when that object cannot be had (the field then stays unset), empty when
  // it holds no text.
  std::optional<std::string> product_version;
  std::uint64_t creation_unix_time = 0;
};

// The ExtendedFileInfo an export writes: the kind, the product "vornalith",
// the version and time given, and the notes; the notes are cut to
// kMaxContainerNotesBytes and the version to a kilobyte (never inside a
// UTF-8 character), so that the file's reader takes the record.
UldaProtocolMessage::ExtendedFileInfo MakeExtendedFileInfo(const std::string& file_type,
                                                           const ContainerInfoSource& source,
                                                           const std::string& notes);
// A container's FileInfo with one payload of `count` items after its
// "ExtendedFileInfo" entry.
UldaProtocolMessage::FileInfo MakeItemsFileInfo(const std::string& payload_kind, int count);

// The seconds since 1970 now, in UTC.
std::uint64_t UnixTimeNow();

// The validating read of a librarian file's header (the product is
// "vornalith"); the texts are filled only on success: the product version,
// the creation time as FormatCreationTime gives it, the notes.
bool ReadLibrarianFileHeader(const std::string& path, const std::vector<std::string>& accepted_kinds,
                             int payload_count, std::string* version, std::string* date, std::string* notes);

// The user's documents folder when it exists, else the home folder; an
// empty path when neither is known.
juce::File GetDefaultDocumentsFolder();

}  // namespace Vornalith
}  // namespace Oskavel
