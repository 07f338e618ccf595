/*
 * Exports rows of the instrument's sound library to container files. ExportItemsToFile first
 * settles the whole order of row ids, with the performances that set lists use drawn in and the
 * set lists at the end, then fetches them chunk by chunk inside the callback it gives to
 * WriteContainerFile. Performances go straight to the stream, while other items wait in a
 * temporary store until the first set list or the end of the walk. A failed read or write leaves
 * its text in the caller's ExportMessage; a cancelled export returns 0 without one. The functions
 * at the end choose names for files in a folder.
 */
#include "librarian/ExportItems.h"

#include <unordered_set>

#include <Poco/File.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <Poco/Path.h>

#include "Database/SoundList.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Storage/StorageHelpers.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/JobQueue.h"
#include "librarian/ImportPlan.h"
#include "librarian/BrowserLogic.h"

namespace Oskavel {
namespace Vornalith {

namespace {

constexpr const char* kExportError = "Export Error";
// A list with another number of items is refused, so index i can stand for slot i throughout.
constexpr int kSetListSlots = 64;
constexpr const char* kPerformanceType = "Performance";

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

// Without a job there is nobody to cancel, so the answer is false.
bool Cancelled(const ExportEnvironment& environment) {
  return environment.job != nullptr && environment.job->IsCancelled();
}

// The row ids of the set lists' slots that name a performance there is,
// in slot order; false (with the box) when a set list cannot be read.
bool AddSlotPerformances(RemoteSoundLibrary& library, std::int64_t set_list, std::vector<std::int64_t>* performances,
                         std::unordered_set<std::int64_t>* listed, ExportMessage* failure) {
  std::vector<Poco::UUID> slots;
  if (!ReadSetListSlotUuids(library, set_list, &slots, failure)) return false;
  std::vector<std::int64_t> ids;
  // One request for all slots; a slot whose performance has gone fails it,
  // and the slots are then looked up one at a time.
  if (!library.GetRowIdsForUuids(slots, &ids) || ids.size() != slots.size()) {
    // Row id 0 marks a slot without a row and is dropped below. The assign also clears whatever
    // the failed bulk call left in ids.
    ids.assign(slots.size(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      std::int64_t id = 0;
      if (library.GetRowIdForUuid(slots[i], &id)) ids[i] = id;
    }
  }
  for (const std::int64_t id : ids) {
    // The listed set is shared by the whole walk, so a performance used by two set lists, or
    // chosen by itself as well, keeps its first place. Slots with rows 7, 7 and 9, where 9 is
    // already listed, add just 7.
    if (id != 0 && listed->insert(id).second) performances->push_back(id);
  }
  return true;
}

// Whether payload 0 of an exported item is of this type, read straight from
// the bytes without making messages: a bundle export asks it of every item.
bool FirstPayloadTypeIs(const std::string& buffer, const std::string& wanted) {
  namespace pio = google::protobuf::io;
  using google::protobuf::internal::WireFormatLite;
  // The bytes read here are "Ulda", four bytes of length and then the message, so fewer than 8
  // bytes cannot hold an item.
  if (buffer.size() < 8 || buffer.compare(0, 4, "Ulda") != 0) return false;
  std::uint32_t length = 0;
  // The length is little-endian and is read from its high byte down: 2C 01 00 00 gives 0, 0, 1 and
  // then 1 * 256 + 44 = 300.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(buffer[4 + i]);
  // The subtraction cannot wrap, as at least 8 bytes are there. Bytes after the message are
  // allowed and ignored.
  if (length > buffer.size() - 8) return false;
  pio::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(buffer.data()) + 8, static_cast<int>(length));
  // ReadTag gives 0 at the end of the message and on a bad tag; both leave the loop and answer
  // false.
  for (std::uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    if (tag != WireFormatLite::MakeTag(2, WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
      if (!WireFormatLite::SkipField(&in, tag)) return false;
      continue;
    }
    // The first PayloadInfo: its type is field 1.
    std::uint32_t size = 0;
    if (!in.ReadVarint32(&size)) return false;
    // The limit makes the inner ReadTag give 0 at the end of this PayloadInfo instead of running
    // on into the fields after it.
    const auto limit = in.PushLimit(static_cast<int>(size));
    std::string type;
    for (std::uint32_t inner = in.ReadTag(); inner != 0; inner = in.ReadTag()) {
      if (inner == WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
        std::uint32_t n = 0;
        // A type name over 256 bytes counts as no match before any of it is read.
        if (!in.ReadVarint32(&n) || n > 256 || !in.ReadString(&type, static_cast<int>(n))) return false;
      } else if (!WireFormatLite::SkipField(&in, inner)) {
        return false;
      }
    }
    in.PopLimit(limit);
    // Returning inside the outer loop is what limits the test to payload 0. A payload without a
    // type field leaves the string empty and does not match.
    return type == wanted;
  }
  return false;
}

}  // namespace

// The two empty results differ: nullopt means there is no version object, an empty string means
// its value is not text.
std::optional<std::string> ReadProductVersion(Client& client) {
  const ObjectRef version = client.GetObjectByPath(Vornal8::kVersionPath);
  if (!version) return std::nullopt;
  const VariantValue value = version->GetValue();
  return value.IsText() ? value.GetText() : std::string();
}

// The division rounds down, so 100 rows go in one call, 101 rows one at a time, and 250 rows two
// at a time in 125 calls. A large export therefore takes between 100 and 199 calls, each a chance
// to cancel. A count of 0 gives 0, which a loop stepping by the result must rule out first.
std::size_t ExportChunkSize(std::size_t count) { return count <= 100 ? count : count / 100; }

bool ReadSetListSlotUuids(RemoteSoundLibrary& library, std::int64_t row_id, std::vector<Poco::UUID>* slots,
                          ExportMessage* failure) {
  std::string bytes;
  if (!library.ExportToBuffer(row_id, &bytes)) {
    *failure = {"Read Error", "Unable to read Set List"};
    return false;
  }
  UldaProtocolMessage::SoundList list;
  UldaProtocolMessage::ObjectInfo info;
  // A failed parse and a wrong slot count end alike, so the loop below can index all the slots.
  if (!ReadSingleItemFromBuffer(bytes, &list, UldaProtocolMessage::SoundList::descriptor()->name(), 0, &info) ||
      list.item_size() != kSetListSlots) {
    *failure = {"Read Error", "Unrecognized Set List data"};
    return false;
  }
  // A slot whose bytes are no UUID stays null instead of being left out, which keeps the positions
  // right.
  slots->assign(kSetListSlots, Poco::UUID::null());
  for (int i = 0; i < kSetListSlots; ++i) {
    Poco::UUID uuid;
    if (UuidFromBytes(list.item(i).uuid(), &uuid)) (*slots)[static_cast<std::size_t>(i)] = uuid;
  }
  return true;
}

int ExportItemsToFile(const ExportEnvironment& environment, const std::vector<std::int64_t>& row_ids,
                      const std::string& path, const std::string& file_type, ExportMessage* failure) {
  RemoteSoundLibrary* library = environment.library.get();
  // Nothing to export is not an error, so *failure stays untouched.
  if (library == nullptr || row_ids.empty()) return 0;

  // The set lists are known first (few, a cheap question): their slots'
  // performances join the walk where the set list stands, and they go
  // last. Performances and the other items are told apart by the exported
  // bytes themselves, so no question about every row's type is needed.
  SoundLibraryBase::RowIdSet set_list_ids;
  if (!library->GetIdsMatchingDataTypes({UldaProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST}, &set_list_ids)) {
    *failure = {kExportError, "Error retrieving items"};
    return 0;
  }
  std::vector<std::int64_t> sequence;
  std::vector<std::int64_t> set_lists;
  std::unordered_set<std::int64_t> listed;
  for (const std::int64_t id : row_ids) {
    // Checked for each row because a set list costs requests to the instrument.
    if (Cancelled(environment)) return 0;
    if (set_list_ids.Contains(id)) {
      set_lists.push_back(id);
      if (!AddSlotPerformances(*library, id, &sequence, &listed, failure)) return 0;
    } else if (listed.insert(id).second) {
      sequence.push_back(id);
    }
  }
  // The writer compares positions with this border: with 5 items and 2 set lists it is 5, and
  // positions 5 and 6 are the set lists.
  const std::size_t first_set_list = sequence.size();
  sequence.insert(sequence.end(), set_lists.begin(), set_lists.end());
  if (sequence.empty()) return 0;
  // The count goes into the file header and back to the caller as an int.
  if (sequence.size() > static_cast<std::size_t>(INT32_MAX)) {
    *failure = {kExportError, "Error retrieving items"};
    return 0;
  }

  // Never 0, as the sequence is not empty; a step of 0 would keep the loop below from ending.
  const std::size_t chunk = ExportChunkSize(sequence.size());
  // The callback can answer just true or false, so these flags carry the cause out to the switch.
  // False with neither set means cancelled.
  bool retrieval_failed = false;
  bool spill_failed = false;
  const ContainerWriteResult written = WriteContainerFile(
      path, MakeItemsFileInfo(ContainerKinds::kItemsPayload, static_cast<int>(sequence.size())),
      MakeExtendedFileInfo(file_type, environment.info, std::string()), [&](CodedStreamOutput& stream) {
        // The items that are not performances wait, framed as records, in a
        // temporary store until the performances are written.
        ItemStore others;
        bool others_written = false;
        // Runs at most once. Set lists form the tail of the sequence, so nothing is appended to
        // the store after it has been copied out.
        auto write_others = [&] {
          others_written = true;
          constexpr std::uint64_t kPiece = 1 << 20;
          std::string piece;
          // Copying in pieces of 1 MiB keeps memory use flat: a store of 2.5 MiB takes reads of 1,
          // 1 and 0.5 MiB. A piece may end inside a record, which does no harm as the bytes go out
          // in order.
          for (std::uint64_t at = 0; at < others.Size(); at += kPiece) {
            const ItemStore::Ref ref{at, std::min(kPiece, others.Size() - at), true};
            if (!others.Read(ref, &piece)) {
              spill_failed = true;
              return false;
            }
            // WriteRaw, because these records already carry their length; WriteBytes here would
            // frame the pieces instead.
            stream.WriteRaw(piece.data(), static_cast<int>(piece.size()));
          }
          return true;
        };
        std::vector<std::int64_t> ids;
        std::vector<std::string> buffers;
        std::string framed;
        for (std::size_t at = 0; at < sequence.size(); at += chunk) {
          if (Cancelled(environment)) return false;
          ids.assign(sequence.begin() + static_cast<std::ptrdiff_t>(at),
                     sequence.begin() + static_cast<std::ptrdiff_t>(std::min(sequence.size(), at + chunk)));
          // An unset connected function means no check. The number of buffers must match, since
          // buffer k is taken for position at + k.
          if ((environment.connected && !environment.connected()) || !library->ExportToBuffers(ids, &buffers) ||
              buffers.size() != ids.size()) {
            retrieval_failed = true;
            return false;
          }
          for (std::size_t k = 0; k < buffers.size(); ++k) {
            const std::string& buffer = buffers[k];
            // Tested for each item, as one chunk can hold both the last ordinary items and the
            // first set lists.
            if (at + k >= first_set_list) {
              if (!others_written && !write_others()) return false;
              stream.WriteBytes(buffer);
            } else if (FirstPayloadTypeIs(buffer, kPerformanceType)) {
              stream.WriteBytes(buffer);
            } else {
              const auto n = static_cast<std::uint32_t>(buffer.size());
              // The length goes in front, low byte first: a buffer of 300 bytes starts with 2C 01
              // 00 00.
              framed.assign({static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                             static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)});
              framed += buffer;
              ItemStore::Ref ref;
              if (!others.Append(framed, &ref)) {
                spill_failed = true;
                return false;
              }
            }
          }
          // A full disk ends the export at once, not after the last chunk.
          if (stream.HadError()) return true;
          if (environment.job != nullptr) {
            environment.job->SetProgress(static_cast<double>(at + ids.size()) / static_cast<double>(sequence.size()));
          }
        }
        // Without a set list in the sequence, nothing has yet sent the waiting items out.
        return others_written || write_others();
      });
  switch (written) {
    case ContainerWriteResult::kWritten:
      // Counts the performances drawn in by set lists too, so it can exceed the number of rows
      // asked for.
      return static_cast<int>(sequence.size());
    case ContainerWriteResult::kNotCreated:
      *failure = {kExportError, "Failed to create bundle file at\n'" + Utf8(path) + "'"};
      return 0;
    case ContainerWriteResult::kSourceFailed:
      // A cancelled export says nothing.
      if (retrieval_failed) *failure = {kExportError, "Error retrieving items"};
      // A failed temporary store is told as a failed write by the next case. Otherwise this was a
      // cancel or a retrieval failure, which already has its text.
      if (!spill_failed) return 0;
      [[fallthrough]];
    case ContainerWriteResult::kWriteFailed:
      *failure = {kExportError, "Failed to write bundle file at\n'" + Utf8(path) + "'"};
      return 0;
  }
  return 0;
}

bool WriteSingleItemExport(const ExportEnvironment& environment, const std::string& item, const std::string& target,
                           ExportMessage* failure) {
  const ContainerWriteResult written = WriteContainerFile(
      target, MakeItemsFileInfo(ContainerKinds::kItemPayload, 1),
      MakeExtendedFileInfo(ContainerKinds::kSingleItem, environment.info, std::string()),
      [&](CodedStreamOutput& stream) {
        stream.WriteBytes(item);
        return true;
      });
  switch (written) {
    case ContainerWriteResult::kWritten:
      return true;
    case ContainerWriteResult::kNotCreated:
      *failure = {kExportError, "Failed to create file at\n'" + Utf8(target) + "'"};
      return false;
    // The callback above returns true each time, so either result is told as a failed write.
    case ContainerWriteResult::kSourceFailed:
    case ContainerWriteResult::kWriteFailed:
      *failure = {kExportError, "Failed to write file at\n'" + Utf8(target) + "'"};
      return false;
  }
  return false;
}

ExportName ExportNameOfItem(const std::string& type_name, const UldaProtocolMessage::ObjectInfo& info) {
  ExportName name;
  name.name = MakeLegalFileName(info.name(), false);
  // Only the first additional type affects the extension; without one the lane is empty.
  const std::string lane = info.additional_type_size() > 0 ? info.additional_type(0) : std::string();
  name.extension = ExtensionForObjectType(type_name, lane);
  return name;
}

std::optional<std::string> MakeUniqueTarget(const std::string& folder, const ExportName& name,
                                            const std::set<std::string>& taken) {
  for (int n = 2; n <= kMaxUniqueNumber; ++n) {
    Poco::Path path(folder);
    path.makeDirectory();
    path.setFileName(name.name + "_" + std::to_string(n) + "." + name.extension);
    const std::string candidate = path.toString();
    // The comparison is by exact text, so `taken` must hold paths spelled as Poco::Path::toString
    // gives them. If Pad_2 is taken and Pad_3 exists on disk, Pad_4 is chosen.
    if (taken.count(candidate) != 0) continue;
    try {
      if (Poco::File(candidate).exists()) continue;
    } catch (...) {
      // A path that cannot be checked counts as used, and the search goes on to the next number.
      continue;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace Vornalith
}  // namespace Oskavel
