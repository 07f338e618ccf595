#pragma once
// A set list as the editor holds it: 64 slots, each a performance's name
// and UUID, and the arithmetic of every slot edit as pure functions of the
// current table (insert, paste, cut and shift, delete, cut, drops, a slot
// changed on the instrument). Reading a set list from the instrument and
// writing it back are plain functions too; they wait for the instrument and
// run on worker threads only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/UUID.h>
#include <juce_core/juce_core.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Storage/ObjectInfo.pb.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobResult.h"

namespace Oskavel {
namespace Vornal8 {
class VornalithClient;
}
namespace Vornalith {

constexpr int kSetListSlotCount = 64;

// Shown for an empty slot and for a slot whose performance is not found.
extern const char* const InitPerformanceName;

struct SetListSlotEntry {
  juce::String name;
  Poco::UUID uuid;

  bool operator==(const SetListSlotEntry& other) const { return name == other.name && uuid == other.uuid; }
  bool operator!=(const SetListSlotEntry& other) const { return !(*this == other); }
};

using SetListTable = std::array<SetListSlotEntry, kSetListSlotCount>;

// The empty slot: the initial performance.
SetListSlotEntry InitSlotEntry();

// A name the instrument sent, bounded for display.
juce::String SetListNameText(const std::string& utf8);

// "A1" for slot 0 ... "D16" for slot 63.
juce::String SlotTitle(int slot);

// The outcome of one slot edit: the table to apply, the slots the action
// selects, its undo name, and whether anything is to be recorded at all.
struct SlotEdit {
  SetListTable table;
  int first = 0;
  int count = 0;
  juce::String name;
  bool record = false;
};

// The undo name of an edit of `count` slots: "s" appended for more than one.
juce::String SlotActionName(const juce::String& base, int count);

// `selected` holds slot indexes in ascending order; `clip` the shared
// clipboard. Entries that would land past slot 63 fall off.
SlotEdit InsertBeforeEdit(const SetListTable& cells, const std::vector<int>& selected,
                          const std::vector<SetListSlotEntry>& clip);
SlotEdit PasteEdit(const SetListTable& cells, const std::vector<int>& selected,
                   const std::vector<SetListSlotEntry>& clip);
// The shifted table; the caller puts the selected entries on the clipboard.
SlotEdit CutAndShiftEdit(const SetListTable& cells, const std::vector<int>& selected);
// Delete and cut: the selected slots become empty.
SlotEdit DeleteEdit(const SetListTable& cells, const std::vector<int>& selected, bool cut);
// Dropped entries placed at `target`: overwriting from it, or inserted
// before it (`gap`). With `move` the dragged `sources` (ascending) are
// emptied, and for an insert taken out of the table first; an insert then
// lands where the gap was, counted without the slots taken out before it.
SlotEdit DropEdit(const SetListTable& cells, const std::vector<SetListSlotEntry>& dropped,
                  const std::vector<int>& sources, int target, bool gap, bool move);
// The instrument reported another performance in a slot.
SlotEdit DeviceSlotChangeEdit(const SetListTable& cells, int slot, const SetListSlotEntry& entry);

// --- The stored form ------------------------------------------------------

// What a read found wrong, as the user is told.
struct SetListError {
  juce::String title;
  juce::String message;
};

// Parses an exported set list: a single-item "SoundList" of exactly 64
// items, each holding exactly 16 bytes of UUID. Names are left empty.
bool ParseSetListBuffer(const std::string& bytes, UldaProtocolMessage::ObjectInfo* info,
                        std::array<Poco::UUID, kSetListSlotCount>* uuids);
// The single-item buffer of a set list with that info and these slots.
bool BuildSetListBuffer(const UldaProtocolMessage::ObjectInfo& info,
                        const std::array<Poco::UUID, kSetListSlotCount>& uuids, std::string* bytes);

// Exports the set list and names its slots (one record read per slot).
// Worker threads only.
bool ReadSetListContents(RemoteSoundLibrary& library, std::int64_t row_id, UldaProtocolMessage::ObjectInfo* info,
                         SetListTable* table, SetListError* error);

// Everything a write-back sends, copied on the message thread.
struct SetListWrite {
  std::int64_t row_id = 0;
  Poco::UUID set_list_uuid;
  juce::String name;
  std::array<Poco::UUID, kSetListSlotCount> uuids;
  std::string product_code;
};

// How long a write-back waits for the instrument's notifications of what it
// did.
constexpr std::uint32_t kSetListWriteCheckpointMs = 1000;

// Writes the whole set list back (found by its UUID, and only when that is
// still a set list) with the instrument's pop-up and panel lock around it,
// and, when the instrument's active set list is this one at the time of the
// write, its live name and items. Returns once the instrument's
// notifications of the write have reached their listeners. Worker threads
// only.
JobResult WriteSetListToDevice(Vornal8::VornalithClient& client, RemoteSoundLibrary& library, InstrumentPanel& panel,
                               const SetListWrite& write);

}  // namespace Vornalith
}  // namespace Oskavel
