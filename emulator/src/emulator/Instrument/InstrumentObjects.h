#pragma once
// The objects the instrument serves, with their descriptors and undo
// managers:
//   |                                   root
//   |System Preferences                 global settings, storable ("SystemPreferences" 1)
//     |Version|Version                  firmware version text, read-only
//     |Audio|Master Tune, |Transpose, |Output Level
//     |MIDI|Global Channel, |Local Control, |Clock Source
//     |Controllers|Velocity Curve, |Aftertouch Curve
//     |Display|Brightness, |Instrument Name
//   |vornalith                          global settings, storable ("VornalithSettings" 1)
//     |Set List Select                  row id of the active set list (64-bit)
//     |Set List Slot                    active slot, -1 for none (32-bit)
//     |Set List|Name, |Set List|Items|0 .. |63   the active set list
//     |Startup Mode, |Auto Power Off
//   |Current Performance
//     |Select                           row id of the current performance (64-bit)
//     |Tracks|<n>|Name, |Program, |Mute, |Volume   1 to 8 tracks, 4 at start;
//                                       each track is a patch with a wave
//                                       sequence, its volume can be modulated
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/ObjectTree/ObjectTree.h"
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"
#include "emulator/SoundDatabase/ItemFormat.h"  // kSetListSlots
#include "emulator/Undo/UndoEngine.h"

namespace emulator {

inline constexpr char kSystemPreferencesPath[] = "|System Preferences";
inline constexpr char kFirmwareVersionPath[] = "|System Preferences|Version|Version";
inline constexpr char kVornalithSettingsPath[] = "|vornalith";
inline constexpr char kSetListSelectPath[] = "|vornalith|Set List Select";
inline constexpr char kSetListSlotPath[] = "|vornalith|Set List Slot";
inline constexpr char kSetListPath[] = "|vornalith|Set List";
inline constexpr char kCurrentPerformanceSelectPath[] = "|Current Performance|Select";
inline constexpr char kTracksPath[] = "|Current Performance|Tracks";

// "|Current Performance|Tracks|" + track + "|Program".
std::string TrackProgramPath(int track);

// The name and slots (performance row ids) of a set list.
struct ActiveSetList {
  std::string name;
  std::vector<std::int64_t> items;  // up to 64; missing slots are empty (0)
};

struct InstrumentOptions {
  std::string firmware_version = "1.0.3";
  // The name of a database row, for the texts of the row selectors (the
  // current performance, set-list slots, track programs).
  ParameterDescriptorEngine::RowNameResolver row_name;
  // The type of a database row: the row selectors take only rows of theirs.
  ParameterDescriptorEngine::RowTypeResolver row_type;
  // The set list with a row id, for the active set list's objects; none when
  // there is no such set list. Without it, selecting a set list leaves the
  // active set list's objects as they are. Called with the object tree's
  // lock held: it must not call back into the object tree.
  std::function<std::optional<ActiveSetList>(std::int64_t row_id)> load_set_list;
};

// Adds the instrument's objects below the tree's root. Selecting a slot of
// the active set list selects the slot's performance; selecting a set list
// loads it into the active set list's objects.
void BuildInstrumentObjects(ObjectTree& tree, ParameterDescriptorEngine& descriptors, UndoEngine& undo,
                            const InstrumentOptions& options);

}  // namespace emulator
