// The sound library's import and export by path: files inside the
// instrument's own files, never outside them (the path resolver confines
// every path a peer names).
#include <algorithm>
#include <set>
#include <system_error>

#include "Bank/Performance.pb.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/SingleItem.h"
#include "emulator/Base/DataFolder.h"
#include "emulator/Base/WholeFile.h"
#include "emulator/SoundDatabase/RangeList.h"
#include "emulator/SoundDatabase/SoundLibraryEngine.h"

namespace emulator {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
namespace fs = std::filesystem;
using pm::QueryResult;

namespace {

// Clears whatever the handler has already put into the response, so a failing call answers with
// its result code alone. Import notes gathered before the failure are dropped too, because the
// returned list is empty.
template <typename Response>
Notifications Failed(Response* response, QueryResult result) {
  response->Clear();
  response->set_result(result);
  return {};
}

// How deep below an imported folder files are still looked for.
constexpr int kMaxFolderDepth = 16;
// A file name keeps at most this much of an item's name.
constexpr std::size_t kMaxFileNameBytes = 128;

// The extension of an exported item: by its payload type and, for a lane,
// by the kind its metadata names.
std::string ExtensionOf(const std::string& payload_type, const pm::ObjectInfo& info) {
  static const std::pair<const char*, const char*> by_type[] = {
      {"Performance", "vnperf"},      {"Program", "vnprog"},
      {"Scale", "vnscale"},           {"SoundList", "vnsetlist"},
      {"WaveSequencer", "vnwaveseq"}, {"RhythmicStepGeneratorMasterControl", "vnmasterln"},
      {"TimingLane", "vntimingln"},
  };
  for (const auto& [type, extension] : by_type) {
    if (payload_type == type) return extension;
  }
  // Only the first additional type is looked at. A lane without one, or with a kind that is not in
  // the table, falls through to "unknown" and is still exported.
  if (payload_type == "RhythmicStepGeneratorLane" && info.additional_type_size() > 0) {
    static const std::pair<const char*, const char*> by_lane[] = {
        {"Sample Lane", "vnsampleln"}, {"Pitch Lane", "vnpitchln"},      {"Gate Lane", "vngateln"},
        {"Shape Lane", "vnshapeln"},   {"Step Seq Lane", "vnstepseqln"},
    };
    for (const auto& [lane, extension] : by_lane) {
      if (info.additional_type(0) == lane) return extension;
    }
  }
  return "unknown";
}

// An item's name as a file name: no separators, wildcards or dots, at most
// kMaxFileNameBytes bytes (never inside a UTF-8 sequence).
std::string FileNameOf(const std::string& name) {
  static const std::string removed = "\"#@,;:<>*^|?\\/.\r\n";
  std::string out;
  for (char c : name) {
    // The cast matters where char is signed: bytes of 0x80 and above would otherwise compare as
    // negative and be dropped with the control characters.
    if (removed.find(c) == std::string::npos && static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  if (out.size() > kMaxFileNameBytes) {
    // out[cut] is the first byte to be dropped. If a two-byte character sits at bytes 127 and 128,
    // out[128] is a continuation byte, so cut moves to 127, finds the lead byte there and the
    // whole character goes.
    std::size_t cut = kMaxFileNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // A name such as "..." loses every character above, and one with broken UTF-8 is not repaired;
  // both become "Untitled", and FreeFileName then numbers repeated ones.
  if (out.empty() || !IsValidUtf8(out)) out = "Untitled";
  return out;
}

// A file of the folder not yet taken: "<name>.<ext>", else "<name> 2.<ext>", ...
fs::path FreeFileName(const fs::path& folder, const std::string& name, const std::string& extension,
                      std::set<std::string>* taken) {
  for (int n = 1;; ++n) {
    const std::string file = (n == 1 ? name : name + " " + std::to_string(n)) + "." + extension;
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link also counts as taken. The set
    // covers names handed out earlier in the same export, even if writing that file failed.
    if (!taken->count(file) && !fs::exists(fs::symlink_status(folder / file, error))) {
      taken->insert(file);
      return folder / file;
    }
  }
}

// A path below the folder as the peer would name it; bytes that are not
// UTF-8 become "?" (a reply's texts must be valid UTF-8).
std::string PeerPathOf(const std::string& folder_path, const fs::path& relative) {
  std::string text = relative.generic_string();
  if (!IsValidUtf8(text)) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  // Trailing slashes are dropped before one is added: "Sounds/" and "a/b.vnprog" give
  // "Sounds/a/b.vnprog", and a folder of "/" gives "/a/b.vnprog".
  std::string base = folder_path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + text;
}

}  // namespace

// --- Import by path -----------------------------------------------------------

Notifications SoundLibraryEngine::ImportFile(const pm::ImportFileRequest& request, pm::ImportFileResponse* response) {
  response->Clear();
  if (!options_.path_resolver) return Failed(response, pm::RESULT_NO_OBJECT);
  const auto path = options_.path_resolver(request.path(), false);
  if (!path) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  std::error_code error;
  // The status is that of the entry itself, so a link is refused even if it points to a regular
  // file. A failed status query gives no regular file either and ends here as well.
  if (!fs::is_regular_file(fs::symlink_status(*path, error))) return Failed(response, pm::RESULT_NO_OBJECT);
  const auto bytes = ReadWholeFile(*path, options_.max_import_file_bytes);
  if (!bytes) return Failed(response, pm::RESULT_FILE_IO_ERROR);
  std::vector<ParsedItem> items(1);
  const QueryResult parsed = ParseObjectBuffer(*bytes, &items[0]);
  if (parsed != pm::RESULT_OK) return Failed(response, parsed);
  Notifications notes;
  const QueryResult result = ImportInto(std::move(items), request, response, &notes);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

// Works in three passes: collect the paths, parse every file, then import all parsed items with a
// single ImportInto call. Files that cannot be read or parsed are reported as skipped, while an
// error in walking the folder or in the import itself fails the whole request.
Notifications SoundLibraryEngine::ImportFolder(const pm::ImportFolderRequest& request,
                                               pm::ImportFolderResponse* response) {
  response->Clear();
  if (!options_.path_resolver) return Failed(response, pm::RESULT_NO_OBJECT);
  const auto folder = options_.path_resolver(request.path(), false);
  if (!folder) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(*folder, error))) return Failed(response, pm::RESULT_NO_OBJECT);

  // The regular files below the folder, in name order; links are not followed.
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(*folder, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Entries directly in the folder have depth 0. Files at depth 16 are still collected, but a
    // directory at that depth is not entered. The call affects only the current entry, so it is
    // repeated for each one.
    if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
    const auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status)) files.push_back(it->path().lexically_relative(*folder));
    // Checked while walking, so an oversized tree stops the walk before any file is read. Exactly
    // max_import_files files are still accepted.
    if (files.size() > options_.max_import_files) return Failed(response, pm::RESULT_MEMORY_ERROR);
  }
  // Also reached when the iterator could not be opened or a subfolder could not be read, since
  // permission errors are not skipped.
  if (error) return Failed(response, pm::RESULT_FILE_IO_ERROR);
  // Directory iteration has no defined order; sorting makes the order of the items and of the
  // skipped files repeatable.
  std::sort(files.begin(), files.end());

  std::vector<ParsedItem> items;
  for (const auto& relative : files) {
    ParsedItem item;
    const auto bytes = ReadWholeFile(*folder / relative, options_.max_import_file_bytes);
    if (!bytes || ParseObjectBuffer(*bytes, &item) != pm::RESULT_OK) {
      response->add_skipped_file(PeerPathOf(request.path(), relative));
      continue;
    }
    items.push_back(std::move(item));
  }
  // Counted before std::move gives the items away.
  const int files_imported = static_cast<int>(items.size());
  Notifications notes;
  // A folder that is empty or holds only skipped files is no error: it answers with zero imported
  // files and the skipped list.
  if (!items.empty()) {
    const QueryResult result = ImportInto(std::move(items), request, response, &notes);
    if (result != pm::RESULT_OK) return Failed(response, result);
  }
  response->set_num_files_imported(files_imported);
  return notes;
}

// --- Export by path -----------------------------------------------------------

int SoundLibraryEngine::ExportRows(SoundDatabase::Snapshot& snapshot, const std::vector<std::int64_t>& rows,
                                   const std::string& folder_path, bool info_only) const {
  if (!options_.path_resolver) return -1;
  const auto folder = options_.path_resolver(folder_path, true);
  if (!folder) return -1;
  std::error_code error;
  // Creates only the last level, so the parent must exist. The error is not examined because the
  // next check decides: an existing directory passes, a link or a file does not.
  fs::create_directory(*folder, error);
  if (!fs::is_directory(fs::symlink_status(*folder, error))) return -1;
  std::set<std::string> taken;
  int written = 0;
  for (std::int64_t id : rows) {
    auto row = snapshot.FindRow(id);
    const ItemKind* kind = row ? KindOfDataType(row->data_type) : nullptr;
    if (!kind) continue;
    std::string bytes;
    // With info_only the payload is just the serialized ObjectInfo, yet the file keeps the
    // extension of the item's own kind.
    const bool built = info_only ? Oskavel::WriteSingleItemBytesToBuffer(&bytes, row->info.SerializeAsString(),
                                                                         Oskavel::kObjectInfoPayloadType, 0, nullptr)
                                 : WriteObjectBuffer(*row, &bytes);
    if (!built) continue;
    const fs::path file =
        FreeFileName(*folder, FileNameOf(row->info.name()), ExtensionOf(kind->payload_type, row->info), &taken);
    if (Oskavel::ReplaceFileWithBytes(file.string(), bytes, false, Oskavel::LinkAtTarget::kReplace)) ++written;
  }
  return written;
}

Notifications SoundLibraryEngine::ExportAll(const pm::ExportAllRequest& request, pm::ExportAllResponse* response) {
  // Listing the ids and reading the rows go through the same snapshot, so both see one state of
  // the library.
  auto snapshot = db_->Read();
  response->Clear();
  const int written =
      ExportRows(snapshot, RowIdsOfType(snapshot, sdb::DATA_TYPE_UNKNOWN), request.folder_path(), false);
  if (written < 0) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  response->set_num_files_exported(written);
  return {};
}

// All or nothing as far as the ids go: every requested row must exist before the first file is
// written.
Notifications SoundLibraryEngine::ExportLibrary(const pm::ExportLibraryRequest& request,
                                                pm::ExportLibraryResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::vector<std::int64_t> rows;
  bool whole = true;
  const auto wanted = ReadRanges<std::int64_t>(request.row_id_sparse_set());
  // More ids than the library has rows means that some must be missing. This rejects a huge range
  // without walking it.
  if (static_cast<std::uint64_t>(wanted.Count()) > static_cast<std::uint64_t>(snapshot.RowCount())) {
    return Failed(response, pm::RESULT_NO_OBJECT);
  }
  wanted.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    const auto present = snapshot.RowIdsIn(begin, end);
    // Ranges are half-open. For 10 to 13 with rows 10 and 12 present, two ids are found where
    // three are wanted, so the request fails.
    whole = whole && static_cast<std::int64_t>(present.size()) == end - begin;
    rows.insert(rows.end(), present.begin(), present.end());
  });
  if (!whole) return Failed(response, pm::RESULT_NO_OBJECT);
  const int written = ExportRows(snapshot, rows, request.folder_path(), request.write_object_info_only());
  if (written < 0) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  response->set_num_files_exported(written);
  return {};
}

// Exports the rows of the lists themselves, not the performances they name; ExportSoundListBundle
// packs those. Every id is resolved first, so one unknown list fails the request before a file is
// written.
Notifications SoundLibraryEngine::ExportSoundList(const pm::ExportSoundListRequest& request,
                                                  pm::ExportSoundListResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::vector<std::int64_t> rows;
  for (std::int64_t object_id : request.sound_list_object_id()) {
    std::string uuid;
    if (!options_.sound_list_resolver || !options_.sound_list_resolver(object_id, &uuid)) {
      return Failed(response, pm::RESULT_NO_OBJECT);
    }
    const std::int64_t row = snapshot.RowIdOfUuid(uuid);
    // Row id 0 stands for no such row.
    if (!row) return Failed(response, pm::RESULT_NO_OBJECT);
    rows.push_back(row);
  }
  const int written = ExportRows(snapshot, rows, request.folder_path(), false);
  if (written < 0) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  response->set_num_files_exported(written);
  return {};
}

// Builds the bundle in memory from one snapshot and writes it as a single file at the end, so a
// failure while gathering leaves the target untouched.
Notifications SoundLibraryEngine::ExportSoundListBundle(const pm::ExportSoundListBundleRequest& request,
                                                        pm::ExportSoundListBundleResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::string uuid;
  if (!options_.sound_list_resolver || !options_.sound_list_resolver(request.sound_list_object_id(), &uuid)) {
    return Failed(response, pm::RESULT_NO_OBJECT);
  }
  const std::int64_t list_row = snapshot.RowIdOfUuid(uuid);
  auto list = list_row ? snapshot.FindRow(list_row) : nullptr;
  pm::SoundListBundle bundle;
  if (!list || list->data_type != sdb::DATA_TYPE_SOUND_LIST ||
      !bundle.mutable_sound_list()->ParseFromString(list->payload)) {
    return Failed(response, pm::RESULT_NO_OBJECT);
  }
  bundle.set_product_type(options_.product_code);
  // Each performance the slots name, once, in slot order.
  std::set<std::string> seen;
  for (const auto& item : bundle.sound_list().item()) {
    // The uuid is remembered before the lookup, so a repeated slot is passed over whether or not
    // its first occurrence was found.
    if (!seen.insert(item.uuid()).second) continue;
    const std::int64_t id = snapshot.RowIdOfUuid(item.uuid());
    auto row = id ? snapshot.FindRow(id) : nullptr;
    // A slot whose uuid is unknown or names something other than a performance adds no item, but
    // it stays in the copied sound list.
    if (!row || row->data_type != sdb::DATA_TYPE_PERFORMANCE) continue;
    auto* entry = bundle.add_item();
    *entry->mutable_info() = row->info;
    if (!entry->mutable_performance()->ParseFromString(row->payload))
      return Failed(response, pm::RESULT_GENERIC_FAILURE);
  }
  if (!options_.path_resolver) return Failed(response, pm::RESULT_NO_OBJECT);
  const auto file = options_.path_resolver(request.file_path(), true);
  std::error_code error;
  // Here the path names the file itself. An existing file is replaced rather than avoided with a
  // numbered name, while a directory is refused.
  if (!file || fs::is_directory(fs::symlink_status(*file, error))) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  std::string bytes;
  if (!Oskavel::WriteSingleItemToBuffer(&bytes, bundle, pm::SoundListBundle::descriptor()->name(),
                                        pm::SoundListBundle::CURRENT_VERSION, &list->info) ||
      !Oskavel::ReplaceFileWithBytes(file->string(), bytes, false, Oskavel::LinkAtTarget::kReplace)) {
    return Failed(response, pm::RESULT_FILE_IO_ERROR);
  }
  response->set_num_files_exported(1);
  return {};
}

// Changes nothing in the database: both numbers are counted from one snapshot, so they agree with
// each other.
Notifications SoundLibraryEngine::RebuildDatabase(const pm::RebuildDatabaseRequest&,
                                                  pm::RebuildDatabaseResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  response->set_num_records_imported(static_cast<std::int32_t>(snapshot.RowCount()));
  response->set_num_sound_lists_imported(
      static_cast<std::int32_t>(RowIdsOfType(snapshot, sdb::DATA_TYPE_SOUND_LIST).size()));
  return {};
}

}  // namespace emulator
