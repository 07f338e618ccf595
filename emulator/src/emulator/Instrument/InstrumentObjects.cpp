/*
 * Builds the instrument's start-up object tree: the global settings, the set list selection with
 * its slots, and the current performance with its tracks. Small helpers turn names, start values
 * and descriptors into definitions; the build function registers each descriptor, then adds the
 * object that refers to it by id. Two reactions installed at the end link the selectors: a chosen
 * set list fills the slots, and a chosen slot sets the performance. They run inside the tree and
 * work on ids captured during the build, so parents, slots and selectors have to exist before
 * them.
 */
#include "emulator/Instrument/InstrumentObjects.h"

#include <memory>

#include "Oskavel/Parameter/ValueReading.h"

namespace emulator {
namespace {

// Short names for the values the instrument's objects start with.
constexpr auto Int = &Oskavel::IntValue;
constexpr auto Int64 = &Oskavel::Int64Value;
constexpr auto Float = &Oskavel::FloatValue;
constexpr auto Text = &Oskavel::TextValue;

ObjectDefinition Group(const std::string& name) {
  ObjectDefinition definition;
  definition.name = name;
  return definition;
}

ObjectDefinition Parameter(const std::string& name, DescriptorId descriptor, Value value, bool is_setting) {
  ObjectDefinition definition;
  definition.name = name;
  definition.descriptor = descriptor;
  definition.value = std::move(value);
  definition.is_setting = is_setting;
  return definition;
}

// Takes the definition by value and returns it with the flag set, so it has to wrap a definition
// before that goes to Add. Parameters added without it, such as the row selectors and the set
// list's name, don't get the undo flag here.
DescriptorDefinition Undoable(DescriptorDefinition definition) {
  definition.record.set_allow_undo(true);
  return definition;
}

std::vector<std::string> Curves() {
  std::vector<std::string> texts;
  for (int i = 1; i <= 8; ++i) texts.push_back("Curve " + std::to_string(i));
  return texts;
}

// "None" comes first and the descriptor's values start at -1, so text n belongs to slot value n -
// 1. Letters change every 16 slots: slot 0 is "A1", slot 15 is "A16", slot 16 is "B1".
std::vector<std::string> SlotNames() {
  std::vector<std::string> texts = {"None"};
  for (int i = 0; i < kSetListSlots; ++i) {
    texts.push_back(std::string(1, static_cast<char>('A' + i / 16)) + std::to_string(i % 16 + 1));
  }
  return texts;
}

}  // namespace

// The last part has to match the "Program" child in the track template below; track 2 gives the
// tracks path followed by "|2|Program". The number is not range-checked.
std::string TrackProgramPath(int track) { return std::string(kTracksPath) + "|" + std::to_string(track) + "|Program"; }

// Works from the root down, since AddObject needs the parent's id. Options are only borrowed for
// the call, so whatever a reaction needs later is copied into it.
void BuildInstrumentObjects(ObjectTree& tree, ParameterDescriptorEngine& descriptors, UndoEngine& undo,
                            const InstrumentOptions& options) {
  descriptors.SetRowNameResolver(options.row_name);
  descriptors.SetRowTypeResolver(options.row_type);
  auto& d = descriptors;
  // System Preferences and vornalith share this manager, while the current performance gets its
  // own, which keeps edits to settings apart from edits to the sound being played.
  const UndoManagerId settings_undo = undo.AddManager("Global Settings");
  const UndoManagerId performance_undo = undo.AddManager("Performance");

  // |System Preferences
  ObjectDefinition prefs_definition = Group("System Preferences");
  prefs_definition.is_storable = true;
  prefs_definition.storage_type_name = "SystemPreferences";
  prefs_definition.storage_version = 1;
  prefs_definition.is_global_settings = true;
  prefs_definition.undo_manager = settings_undo;
  const ObjectId prefs = tree.AddObject(tree.root(), prefs_definition);

  const ObjectId version = tree.AddObject(prefs, Group("Version"));
  ObjectDefinition firmware = Parameter("Version", d.Add(TextParameter("Firmware Version", 16)),
                                  Text(options.firmware_version), false);
  // Set on the definition before AddObject, because the tree receives the finished definition.
  firmware.value_editable = false;
  tree.AddObject(version, firmware);

  const ObjectId audio = tree.AddObject(prefs, Group("Audio"));
  tree.AddObject(audio, Parameter("Master Tune", d.Add(Undoable(FloatParameter("Master Tune", 415.0f, 466.0f, "Hz", 1))),
                                  Float(440.0f), true));
  tree.AddObject(audio, Parameter("Transpose", d.Add(Undoable(IntParameter("Transpose", -12, 12, "st"))), Int(0), true));
  auto level = Undoable(IntParameter("Output Level", 0, 127));
  // Taper points pair a control position from 0 to 1 with a value: the first half of the travel
  // covers 0 to 100, the second half only 100 to 127.
  AddTaperPoint(level, 0.0f, 0);
  AddTaperPoint(level, 0.5f, 100);
  AddTaperPoint(level, 1.0f, 127);
  tree.AddObject(audio, Parameter("Output Level", d.Add(level), Int(100), true));

  const ObjectId midi = tree.AddObject(prefs, Group("MIDI"));
  tree.AddObject(midi, Parameter("Global Channel", d.Add(Undoable(IntParameter("Global Channel", 1, 16))), Int(1), true));
  tree.AddObject(midi, Parameter("Local Control", d.Add(Undoable(ToggleParameter("Local Control"))), Int(1), true));
  auto clock = Undoable(ListParameter("Clock Source", 0, {"Internal", "MIDI", "USB", "Auto"}));
  clock.record.add_value_group_name("Internal");
  clock.record.add_value_group_name("External");
  // One entry per list value, each an index into the group names just added: "Internal" falls in
  // group 0, while "MIDI", "USB" and "Auto" fall in group 1, "External". A new clock source needs
  // an entry here too.
  clock.value_groups = {0, 1, 1, 1};
  tree.AddObject(midi, Parameter("Clock Source", d.Add(clock), Int(0), true));

  const ObjectId controllers = tree.AddObject(prefs, Group("Controllers"));
  // Registered once and used by both curve parameters, so a change to it affects both. Values
  // start at 1, so the initial 4 reads "Curve 4".
  const DescriptorId curve = d.Add(Undoable(ListParameter("Curve", 1, Curves())));
  tree.AddObject(controllers, Parameter("Velocity Curve", curve, Int(4), true));
  tree.AddObject(controllers, Parameter("Aftertouch Curve", curve, Int(4), true));

  const ObjectId display = tree.AddObject(prefs, Group("Display"));
  auto brightness = Undoable(IntParameter("Brightness", 0, 100, "%"));
  AddTaperPoint(brightness, 0.0f, 0);
  AddTaperPoint(brightness, 0.25f, 10);
  AddTaperPoint(brightness, 1.0f, 100);
  tree.AddObject(display, Parameter("Brightness", d.Add(brightness), Int(80), true));
  tree.AddObject(display, Parameter("Instrument Name", d.Add(Undoable(TextParameter("Instrument Name", 24))),
                                    Text("Vornalith"), true));

  // |vornalith
  ObjectDefinition vornalith_definition = Group("vornalith");
  vornalith_definition.is_storable = true;
  vornalith_definition.storage_type_name = "VornalithSettings";
  vornalith_definition.storage_version = 1;
  vornalith_definition.is_global_settings = true;
  vornalith_definition.undo_manager = settings_undo;
  const ObjectId vornalith = tree.AddObject(tree.root(), vornalith_definition);

  const ObjectId set_list_select =
      tree.AddObject(vornalith, Parameter("Set List Select", d.Add(RowSelectorParameter("Set List", {16})), Int64(0), false));
  const ObjectId set_list_slot =
      tree.AddObject(vornalith, Parameter("Set List Slot", d.Add(ListParameter("Set List Slot", -1, SlotNames())), Int(-1), false));
  const ObjectId set_list = tree.AddObject(vornalith, Group("Set List"));
  const ObjectId set_list_name =
      tree.AddObject(set_list, Parameter("Name", d.Add(TextParameter("Set List Name", 32)), Text(""), false));
  const ObjectId items = tree.AddObject(set_list, Group("Items"));
  const DescriptorId slot_performance = d.Add(RowSelectorParameter("Performance", {5}));
  // Position in this vector is the slot number. It is shared because both reactions keep it after
  // this function has returned.
  auto item_ids = std::make_shared<std::vector<ObjectId>>();
  for (int i = 0; i < kSetListSlots; ++i) {
    // Children are named from 0 while the slot texts count from 1, so child "16" is the slot shown
    // as "B1". Row id 0 marks an empty slot.
    item_ids->push_back(tree.AddObject(items, Parameter(std::to_string(i), slot_performance, Int64(0), false)));
  }
  tree.AddObject(vornalith, Parameter("Startup Mode",
                                      d.Add(Undoable(ListParameter("Startup Mode", 0,
                                                                   {"Last Performance", "Init Performance", "Set List"}))),
                                      Int(0), true));
  auto power_off = Undoable(IntParameter("Auto Power Off", 0, 240, "min"));
  AddTaperPoint(power_off, 0.0f, 0);
  AddTaperPoint(power_off, 0.5f, 60);
  AddTaperPoint(power_off, 1.0f, 240);
  tree.AddObject(vornalith, Parameter("Auto Power Off", d.Add(power_off), Int(0), true));

  // |Current Performance
  ObjectDefinition performance_definition = Group("Current Performance");
  performance_definition.database_types = {5};
  performance_definition.undo_manager = performance_undo;
  const ObjectId performance = tree.AddObject(tree.root(), performance_definition);
  const ObjectId select =
      tree.AddObject(performance, Parameter("Select", d.Add(RowSelectorParameter("Performance", {5})), Int64(0), false));

  ObjectDefinition tracks_definition = Group("Tracks");
  const ObjectId tracks = tree.AddObject(performance, tracks_definition);
  DynamicChildren dynamic;
  dynamic.min_children = 1;
  dynamic.max_children = 8;
  dynamic.child.definition.storage_type_name = "Track";
  dynamic.child.definition.storage_version = 1;
  dynamic.child.definition.has_wave_sequence = true;  // each track plays a patch
  auto volume = Undoable(IntParameter("Track Volume", 0, 127));
  volume.record.set_can_modulate(true);
  AddTaperPoint(volume, 0.0f, 0);
  AddTaperPoint(volume, 0.5f, 100);
  AddTaperPoint(volume, 1.0f, 127);
  // A template for each track created later, so all tracks share these descriptors. Name, Mute and
  // Volume are undoable; Program is not.
  dynamic.child.children = {
      {Parameter("Name", d.Add(Undoable(TextParameter("Track Name", 24))), Text("Track"), false), {}},
      {Parameter("Program", d.Add(RowSelectorParameter("Program", {4})), Int64(0), false), {}},
      {Parameter("Mute", d.Add(Undoable(ToggleParameter("Mute"))), Int(0), false), {}},
      {Parameter("Volume", d.Add(volume), Int(100), false), {}},
  };
  tree.SetDynamicChildren(tracks, dynamic);
  Notifications none;
  std::vector<ObjectId> created;
  // Start-up creates four tracks, within the limits of 1 to 8 set above. The collected ids and
  // notifications are dropped when the function ends.
  tree.CreateChildren(tracks, 0, 4, &created, &none);

  // Selecting a slot of the active set list plays its performance.
  tree.SetValueReaction(set_list_slot, [item_ids, select](ObjectTree::Mutator& m, const Value& slot) {
    const std::int32_t i = slot.int_value();
    // Slot value -1 ("None") ends here, so leaving the slots keeps the current performance
    // selected.
    if (i < 0 || i >= kSetListSlots) return;
    const auto row = m.Get((*item_ids)[static_cast<std::size_t>(i)]);
    // An empty slot changes nothing. Otherwise the row id can be copied as it is, since slots and
    // Select accept the same row type.
    if (row && row->int_64_value() != 0) m.Set(select, *row);
  });
  // Selecting a set list makes it the active one.
  if (options.load_set_list) {
    tree.SetValueReaction(set_list_select, [item_ids, set_list_name, load = options.load_set_list](
                                               ObjectTree::Mutator& m, const Value& row) {
      // Row 0 and a row that cannot be loaded are treated alike: the name becomes empty and every
      // slot is cleared.
      const auto list = row.int_64_value() != 0 ? load(row.int_64_value()) : std::nullopt;
      m.Set(set_list_name, Text(list ? list->name : std::string()));
      // Runs over all slots, not just the list's items: with a three-item list, slots 3 and up are
      // set to 0. Otherwise they would keep performances from the previous set list. Items beyond
      // the last slot are ignored.
      for (std::size_t i = 0; i < item_ids->size(); ++i) {
        const std::int64_t item = list && i < list->items.size() ? list->items[i] : 0;
        m.Set((*item_ids)[i], Int64(item));
      }
    });
  }
}

}  // namespace emulator
