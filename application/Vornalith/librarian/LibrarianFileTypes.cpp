/*
 * Ties the librarian's object types to file extensions, builds the header messages for the files
 * it writes and reads such headers back. An object's type name, with its lane name for one type,
 * selects the extension. The writing side fills an extended header from a ContainerInfoSource and
 * a file info that counts the items. The reading side opens a file against the accepted payload
 * kinds and the same product name the writing side stores. No state is kept between calls.
 */
#include "librarian/LibrarianFileTypes.h"

#include <chrono>

#include "Oskavel/Storage/FileHeader.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/Preferences.h"
#include "platform/preferences/UserFolders.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// What an instrument calls its version: a short text, kept whole by far.
constexpr std::size_t kMaxProductVersionBytes = 1024;

// At most `limit` bytes of the text, never cut inside a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[keep] is the first byte dropped, so the cut moves back until that byte starts a
  // character. With limit 4 and "abcé" (5 bytes), text[4] is a continuation byte, keep becomes 3
  // and "abc" is returned.
  std::size_t keep = limit;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

}  // namespace

// Holds each extension of the two tables in ExtensionForObjectType, plus the bundle; a new type
// has to be added in both places.
juce::StringArray GetImportableExtensions() {
  return {"vnperf",     "vnprog",    "vnscale",  "vnsetlist", "vnwaveseq",   "vnmasterln", "vntimingln",
          "vnsampleln", "vnpitchln", "vngateln", "vnshapeln", "vnstepseqln", "vnbundle"};
}

juce::StringArray GetAllLibrarianExtensions() {
  juce::StringArray extensions = GetImportableExtensions();
  extensions.add(kBackupExtension);
  return extensions;
}

std::string ExtensionForObjectType(const std::string& type_name, const std::string& lane_name) {
  static const struct {
    const char* type;
    const char* extension;
  } kByType[] = {{"Performance", "vnperf"},
                 {"Program", "vnprog"},
                 {"Scale", "vnscale"},
                 {"SoundList", "vnsetlist"},
                 {"WaveSequencer", "vnwaveseq"},
                 {"RhythmicStepGeneratorMasterControl", "vnmasterln"},
                 {"TimingLane", "vntimingln"}};
  static const struct {
    const char* lane;
    const char* extension;
  } kByLane[] = {{"Sample Lane", "vnsampleln"},
                 {"Pitch Lane", "vnpitchln"},
                 {"Gate Lane", "vngateln"},
                 {"Shape Lane", "vnshapeln"},
                 {"Step Seq Lane", "vnstepseqln"}};
  for (const auto& row : kByType) {
    if (type_name == row.type) return row.extension;
  }
  // Lanes of this type differ only by lane name, so the second table decides. The match is exact,
  // and an unlisted lane name falls through to the unknown extension.
  if (type_name == "RhythmicStepGeneratorLane") {
    for (const auto& row : kByLane) {
      if (lane_name == row.lane) return row.extension;
    }
  }
  return kUnknownExtension;
}

UldaProtocolMessage::ExtendedFileInfo MakeExtendedFileInfo(const std::string& file_type,
                                                           const ContainerInfoSource& source,
                                                           const std::string& notes) {
  UldaProtocolMessage::ExtendedFileInfo extended;
  extended.set_file_type(file_type);
  extended.set_product_name(Vornal8::kProductName);
  // Cut to what the reader of the header takes: the file must read back.
  if (source.product_version) extended.set_product_version(CutUtf8(*source.product_version, kMaxProductVersionBytes));
  extended.set_creation_unix_time(source.creation_unix_time);
  extended.set_user_notes(CutUtf8(notes, kMaxContainerNotesBytes));
  return extended;
}

UldaProtocolMessage::FileInfo MakeItemsFileInfo(const std::string& payload_kind, int count) {
  UldaProtocolMessage::FileInfo info = InitContainerFileInfo();
  AddPayloadInfo(info, payload_kind, 0, count);
  return info;
}

std::uint64_t UnixTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value, so
  // it becomes 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Each output pointer may be null, and none is written when the open fails.
bool ReadLibrarianFileHeader(const std::string& path, const std::vector<std::string>& accepted_kinds,
                             int payload_count, std::string* version, std::string* date, std::string* notes) {
  ContainerReader reader;
  if (!reader.Open(path, accepted_kinds, payload_count, Vornal8::kProductName)) return false;
  if (version) *version = reader.extended().product_version();
  if (date) *date = FormatCreationTime(reader.extended().creation_unix_time());
  if (notes) *notes = reader.extended().user_notes();
  return true;
}

juce::File GetDefaultDocumentsFolder() {
  const juce::File documents = DocumentsFolder();
  if (documents.isDirectory()) return documents;
  // The home folder stands in when the documents folder is not an existing directory; without
  // either, the result is an empty juce::File.
  const std::string home = platform::HomeFolder();
  return home.empty() ? juce::File() : juce::File(juce::String::fromUTF8(home.c_str()));
}

}  // namespace Vornalith
}  // namespace Oskavel
