#include "librarian/ExportItems.h"

#include <unordered_set>

#include <Poco/File.h>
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
#include "librarian/BrowserLogic.h"

namespace Oskavel {
namespace Vornalith {

namespace {

constexpr const char* kExportError = "Export Error";
constexpr int kSetListSlots = 64;

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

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
    ids.assign(slots.size(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      std::int64_t id = 0;
      if (library.GetRowIdForUuid(slots[i], &id)) ids[i] = id;
    }
  }
  for (const std::int64_t id : ids) {
    if (id != 0 && listed->insert(id).second) performances->push_back(id);
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadProductVersion(Client& client) {
  const ObjectRef version = client.GetObjectByPath(Vornal8::kVersionPath);
  if (!version) return std::nullopt;
  const VariantValue value = version->GetValue();
  return value.IsText() ? value.GetText() : std::string();
}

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
  if (!ReadSingleItemFromBuffer(bytes, &list, UldaProtocolMessage::SoundList::descriptor()->name(), 0, &info) ||
      list.item_size() != kSetListSlots) {
    *failure = {"Read Error", "Unrecognized Set List data"};
    return false;
  }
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
  if (library == nullptr || row_ids.empty()) return 0;

  // The types of the rows, from two sets of the whole library: a cost that
  // does not grow with the selection.
  SoundLibraryBase::RowIdSet performance_ids;
  SoundLibraryBase::RowIdSet set_list_ids;
  if (!library->GetIdsMatchingDataTypes({UldaProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE},
                                        &performance_ids) ||
      !library->GetIdsMatchingDataTypes({UldaProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST}, &set_list_ids)) {
    *failure = {kExportError, "Error retrieving items"};
    return 0;
  }
  std::vector<std::int64_t> performances;
  std::vector<std::int64_t> others;
  std::vector<std::int64_t> set_lists;
  std::unordered_set<std::int64_t> listed_performances;
  for (const std::int64_t id : row_ids) {
    if (Cancelled(environment)) return 0;
    if (performance_ids.Contains(id)) {
      if (listed_performances.insert(id).second) performances.push_back(id);
    } else if (set_list_ids.Contains(id)) {
      set_lists.push_back(id);
      if (!AddSlotPerformances(*library, id, &performances, &listed_performances, failure)) return 0;
    } else {
      others.push_back(id);
    }
  }
  std::vector<std::int64_t> items = std::move(performances);
  items.insert(items.end(), others.begin(), others.end());
  items.insert(items.end(), set_lists.begin(), set_lists.end());
  if (items.empty()) return 0;
  if (items.size() > static_cast<std::size_t>(INT32_MAX)) {
    *failure = {kExportError, "Error retrieving items"};
    return 0;
  }

  const std::size_t chunk = ExportChunkSize(items.size());
  bool retrieval_failed = false;
  const ContainerWriteResult written = WriteContainerFile(
      path, MakeItemsFileInfo(ContainerKinds::kItemsPayload, static_cast<int>(items.size())),
      MakeExtendedFileInfo(file_type, environment.info, std::string()), [&](CodedStreamOutput& stream) {
        std::vector<std::int64_t> ids;
        std::vector<std::string> buffers;
        for (std::size_t at = 0; at < items.size(); at += chunk) {
          if (Cancelled(environment)) return false;
          ids.assign(items.begin() + static_cast<std::ptrdiff_t>(at),
                     items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + chunk)));
          if ((environment.connected && !environment.connected()) || !library->ExportToBuffers(ids, &buffers) ||
              buffers.size() != ids.size()) {
            retrieval_failed = true;
            return false;
          }
          for (const std::string& buffer : buffers) stream.WriteBytes(buffer);
          // A full disk ends the export at once, not after the last chunk.
          if (stream.HadError()) return true;
          if (environment.job != nullptr) {
            environment.job->SetProgress(static_cast<double>(at + ids.size()) / static_cast<double>(items.size()));
          }
        }
        return true;
      });
  switch (written) {
    case ContainerWriteResult::kWritten:
      return static_cast<int>(items.size());
    case ContainerWriteResult::kNotCreated:
      *failure = {kExportError, "Failed to create bundle file at\n'" + Utf8(path) + "'"};
      return 0;
    case ContainerWriteResult::kSourceFailed:
      // A cancelled export says nothing.
      if (retrieval_failed) *failure = {kExportError, "Error retrieving items"};
      return 0;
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
    if (taken.count(candidate) != 0) continue;
    try {
      if (Poco::File(candidate).exists()) continue;
    } catch (...) {
      continue;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace Vornalith
}  // namespace Oskavel
