#include "librarian/SetListDocument.h"

#include <algorithm>

#include "Database/SoundList.pb.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ApplicationConstants.h"
#include "librarian/BrowserLogic.h"

namespace Oskavel {
namespace Vornalith {

namespace pm = UldaProtocolMessage;

const char* const InitPerformanceName = " Init Performance";

namespace {

constexpr const char* kPayloadType = "SoundList";
constexpr int kPayloadVersion = 0;
constexpr int kLast = kSetListSlotCount - 1;

bool SameTable(const SetListTable& a, const SetListTable& b) { return a == b; }

// Places `entries` from `first` on, dropping what would pass slot 63.
void PlaceFrom(SetListTable& table, int first, const std::vector<SetListSlotEntry>& entries) {
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const int slot = first + static_cast<int>(k);
    if (slot > kLast) break;
    table[static_cast<std::size_t>(slot)] = entries[k];
  }
}

// Pushes the slots from `first` on down by `count`; the last ones fall off.
void ShiftDown(SetListTable& table, int first, int count) {
  for (int j = kLast; j >= first + count; --j) table[static_cast<std::size_t>(j)] = table[static_cast<std::size_t>(j - count)];
}

// Takes slot `slot` out: the later ones move up, the last keeps its entry.
void TakeOut(SetListTable& table, int slot) {
  for (int j = slot; j < kLast; ++j) table[static_cast<std::size_t>(j)] = table[static_cast<std::size_t>(j + 1)];
}

bool ValidSlot(int slot) { return slot >= 0 && slot <= kLast; }

}  // namespace

juce::String SetListNameText(const std::string& utf8) {
  constexpr std::size_t kMaxChars = 256;
  const std::size_t bytes = std::min<std::size_t>(utf8.size(), 4 * kMaxChars);
  return juce::String::fromUTF8(utf8.data(), static_cast<int>(bytes)).substring(0, static_cast<int>(kMaxChars));
}

SetListSlotEntry InitSlotEntry() { return {juce::String(InitPerformanceName), InitPerformanceUuid}; }

juce::String SlotTitle(int slot) {
  return juce::String::charToString(static_cast<juce::juce_wchar>('A' + slot / 16)) + juce::String(slot % 16 + 1);
}

juce::String SlotActionName(const juce::String& base, int count) { return count > 1 ? base + "s" : base; }

namespace {
// The clipboard placed from the first selected slot, over what is there or
// with it shifted down first.
SlotEdit PlaceClipEdit(const SetListTable& cells, const std::vector<int>& selected,
                       const std::vector<SetListSlotEntry>& clip, bool shift, const juce::String& base) {
  SlotEdit edit;
  edit.table = cells;
  if (clip.empty() || selected.empty() || !ValidSlot(selected.front())) return edit;
  const int first = selected.front();
  const int n = static_cast<int>(clip.size());
  if (shift) ShiftDown(edit.table, first, n);
  PlaceFrom(edit.table, first, clip);
  edit.first = first;
  edit.count = n;
  edit.name = SlotActionName(base, n);
  edit.record = !SameTable(edit.table, cells);
  return edit;
}
}  // namespace

SlotEdit InsertBeforeEdit(const SetListTable& cells, const std::vector<int>& selected,
                          const std::vector<SetListSlotEntry>& clip) {
  return PlaceClipEdit(cells, selected, clip, true, "Insert Slot");
}

SlotEdit PasteEdit(const SetListTable& cells, const std::vector<int>& selected,
                   const std::vector<SetListSlotEntry>& clip) {
  return PlaceClipEdit(cells, selected, clip, false, "Paste Slot");
}

SlotEdit CutAndShiftEdit(const SetListTable& cells, const std::vector<int>& selected) {
  SlotEdit edit;
  edit.table = cells;
  if (selected.empty()) return edit;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (!ValidSlot(*it)) continue;
    TakeOut(edit.table, *it);
    edit.table[kLast] = InitSlotEntry();
  }
  edit.name = SlotActionName("Cut and Shift Slot", static_cast<int>(selected.size()));
  edit.record = true;
  return edit;
}

SlotEdit DeleteEdit(const SetListTable& cells, const std::vector<int>& selected, bool cut) {
  SlotEdit edit;
  edit.table = cells;
  if (selected.empty()) return edit;
  for (const int slot : selected) {
    if (ValidSlot(slot)) edit.table[static_cast<std::size_t>(slot)] = InitSlotEntry();
  }
  edit.name = SlotActionName(cut ? "Cut Slot" : "Delete Slot", static_cast<int>(selected.size()));
  edit.record = true;
  return edit;
}

SlotEdit DropEdit(const SetListTable& cells, const std::vector<SetListSlotEntry>& dropped,
                  const std::vector<int>& sources, int target, bool gap, bool move) {
  SlotEdit edit;
  edit.table = cells;
  const int c = static_cast<int>(dropped.size());
  if (c == 0 || !ValidSlot(target)) return edit;
  if (move) {
    for (const int x : sources) {
      if (ValidSlot(x)) edit.table[static_cast<std::size_t>(x)] = InitSlotEntry();
    }
  }
  int first = target;
  if (!gap) {
    PlaceFrom(edit.table, target, dropped);
  } else {
    if (move) {
      std::vector<int> taken(sources);
      std::sort(taken.begin(), taken.end());
      taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (ValidSlot(*it)) TakeOut(edit.table, *it);
      }
      // The gap was above `target` in the table the user saw; the slots
      // taken out above it moved it up.
      first -= static_cast<int>(std::count_if(taken.begin(), taken.end(), [target](int x) { return x < target; }));
    }
    if (first + c < kSetListSlotCount) ShiftDown(edit.table, first, c);
    PlaceFrom(edit.table, first, dropped);
  }
  edit.first = first;
  edit.count = c;
  const juce::String base = gap ? (move ? "Move and Insert Before Slot" : "Insert Before Slot")
                                : (move ? "Move Slot" : "Copy Slot");
  edit.name = SlotActionName(base, c);
  edit.record = !SameTable(edit.table, cells);
  return edit;
}

SlotEdit DeviceSlotChangeEdit(const SetListTable& cells, int slot, const SetListSlotEntry& entry) {
  SlotEdit edit;
  edit.table = cells;
  if (!ValidSlot(slot)) return edit;
  edit.table[static_cast<std::size_t>(slot)] = entry;
  edit.first = slot;
  edit.count = 1;
  edit.name = "Change Set List Slot";
  edit.record = !SameTable(edit.table, cells);
  return edit;
}

// --- The stored form ------------------------------------------------------

bool ParseSetListBuffer(const std::string& bytes, pm::ObjectInfo* info, std::array<Poco::UUID, kSetListSlotCount>* uuids) {
  pm::SoundList list;
  pm::ObjectInfo read_info;
  if (!ReadSingleItemFromBuffer(bytes, &list, kPayloadType, kPayloadVersion, &read_info)) return false;
  if (list.item_size() != kSetListSlotCount) return false;
  std::array<Poco::UUID, kSetListSlotCount> read;
  for (int i = 0; i < kSetListSlotCount; ++i) {
    // A slot that names no whole UUID would be written back as another
    // performance: the set list is refused instead.
    if (!UuidFromBytes(list.item(i).uuid(), &read[static_cast<std::size_t>(i)])) return false;
  }
  *info = std::move(read_info);
  *uuids = read;
  return true;
}

bool BuildSetListBuffer(const pm::ObjectInfo& info, const std::array<Poco::UUID, kSetListSlotCount>& uuids,
                        std::string* bytes) {
  pm::SoundList list;
  for (const Poco::UUID& uuid : uuids) UuidToBytes(uuid, list.add_item()->mutable_uuid());
  return WriteSingleItemToBuffer(bytes, list, kPayloadType, kPayloadVersion, &info);
}

bool ReadSetListContents(RemoteSoundLibrary& library, std::int64_t row_id, pm::ObjectInfo* info, SetListTable* table,
                         SetListError* error) {
  std::string bytes;
  if (!library.ExportToBuffer(row_id, &bytes)) {
    *error = {"Read Error", "Unable to read Set List"};
    return false;
  }
  std::array<Poco::UUID, kSetListSlotCount> uuids;
  if (!ParseSetListBuffer(bytes, info, &uuids)) {
    *error = {"Read Error", "Unrecognized Set List data"};
    return false;
  }
  for (int i = 0; i < kSetListSlotCount; ++i) {
    const Poco::UUID& uuid = uuids[static_cast<std::size_t>(i)];
    RemoteSoundLibrary::Record record;
    const juce::String name = library.ReadRecordByUuid(uuid, &record) ? SetListNameText(record.info().name())
                                                                      : juce::String(InitPerformanceName);
    (*table)[static_cast<std::size_t>(i)] = {name, uuid};
  }
  return true;
}

namespace {

// The pop-up and the panel lock around a write, taken away on every way out.
class PanelGuard {
 public:
  explicit PanelGuard(InstrumentPanel& panel) : panel_(panel) {
    panel_.ShowPopupMessage("Transferring data", -1);
    panel_.PreventActivity(true);
  }
  ~PanelGuard() {
    panel_.ShowPopupMessage("", -1);
    panel_.PreventActivity(false);
  }
  PanelGuard(const PanelGuard&) = delete;
  PanelGuard& operator=(const PanelGuard&) = delete;

 private:
  InstrumentPanel& panel_;
};

void WriteLiveObjects(Vornal8::VornalithClient& client, RemoteSoundLibrary& library, const SetListWrite& write) {
  const ObjectRef slot_object = client.GetObjectByPath(Vornal8::kSetListSlotPath);
  std::int32_t active_slot = -1;
  if (slot_object) {
    const VariantValue value = slot_object->GetValue();
    active_slot = value.GetType() == VariantValue::TypeInt ? value.AsInt() : 0;
  }
  // Each object by its full path: the client finds (and fetches) exactly that one.
  const std::string list_path = Vornal8::kSetListPath;
  if (!client.GetObjectByPath(list_path)) return;
  if (const ObjectRef name = client.GetObjectByPath(list_path + "|Name")) {
    name->SetValue(VariantValue::MakeText(write.name.toStdString()), kValueChangedByApplication);
  }
  if (!client.GetObjectByPath(list_path + "|Items")) return;
  for (int i = 0; i < kSetListSlotCount; ++i) {
    std::int64_t row_id = 0;
    if (!library.GetRowIdForUuid(write.uuids[static_cast<std::size_t>(i)], &row_id) || row_id == 0) continue;
    const ObjectRef item = client.GetObjectByPath(list_path + "|Items|" + std::to_string(i));
    if (!item) continue;
    if (i == active_slot && slot_object) {
      const VariantValue current = item->GetValue();
      const std::int64_t playing = current.GetType() == VariantValue::TypeInt64 ? current.AsInt64() : 0;
      // The slot being played gets another performance: it stops being played first.
      if (playing != row_id) slot_object->SetValue(VariantValue::MakeInt(-1), kValueChangedByApplication);
    }
    item->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
  }
}

}  // namespace

JobResult WriteSetListToDevice(Vornal8::VornalithClient& client, RemoteSoundLibrary& library, InstrumentPanel& panel,
                               const SetListWrite& write) {
  PanelGuard guard(panel);
  // Found by UUID: an import or a restore may have given the set list
  // another row since the window opened, and a row that is no longer this
  // set list is never overwritten.
  RemoteSoundLibrary::Record record;
  if (write.set_list_uuid.isNull() || !library.ReadRecordByUuid(write.set_list_uuid, &record) ||
      static_cast<int>(record.data_type()) != DataTypes::kSetList) {
    return JobResult::Failed("Write Error", "Unable to retrieve Set List info");
  }
  pm::ObjectInfo info = record.info();
  info.set_name(write.name.toStdString());
  info.set_product(write.product_code);
  std::string bytes;
  if (!BuildSetListBuffer(info, write.uuids, &bytes)) return JobResult::Failed("Write Error", "Unable to prepare Set List");
  SoundLibraryBase::ImportResult result;
  if (!library.ImportFromBuffer(bytes, SoundLibraryBase::ImportOptions(), &result)) {
    return JobResult::Failed("Write Error", "Unable to write Set List");
  }
  // The live objects stand for whichever set list is active now, which
  // need not be the one that was active when the edit was made: the
  // selector is read once the instrument has told everything before this
  // point, and another set list's live objects are left alone.
  client.Checkpoint(kSetListWriteCheckpointMs);
  const ObjectRef select = client.GetObjectByPath(Vornal8::kSetListSelectPath);
  const VariantValue active = select ? select->GetValue() : VariantValue();
  if (active.GetType() == VariantValue::TypeInt64 && active.AsInt64() == record.id() && record.id() != 0) {
    WriteLiveObjects(client, library, write);
    // Their echoes reach the windows before the write counts as done.
    client.Checkpoint(kSetListWriteCheckpointMs);
  }
  return JobResult::Ok();
}

}  // namespace Vornalith
}  // namespace Oskavel
