// Front-panel actions: what a user at the instrument changes reaches the
// clients as the instrument's own notifications, views bound to the active
// set list included.
#include <algorithm>

#include "emulator/Instrument/InstrumentObjects.h"
#include "support/services_fixture.h"

namespace servicestest {
namespace {

const std::string kSelect = "|vornalith|Set List Select";
const std::string kSlot = "|vornalith|Set List Slot";
const std::string kItems = "|vornalith|Set List|Items|";
const std::string kPerformance = "|Current Performance|Select";

class FrontPanelTest : public ServicesTest {};

TEST_F(FrontPanelTest, AFreshInstrumentPlaysItsFirstPerformance) {
  const auto playing = ValueOf(kPerformance).int_64_value();
  EXPECT_EQ(playing, RowOf(" Init Performance"));
  // A choice made since is what a restart plays.
  ASSERT_EQ(emulator_->SelectPerformanceOnPanel(RowOf("Echo Chamber")), pm::RESULT_OK);
  EXPECT_EQ(ValueOf(kPerformance).int_64_value(), RowOf("Echo Chamber"));
}

TEST_F(FrontPanelTest, SelectingASetListLoadsItThenUpdatesTheViewsBoundToIt) {
  const auto bound = CreateView({}, {}, Id("|vornalith|Set List"));
  EXPECT_EQ(Count(bound), 0);  // no set list is active yet

  const std::int64_t live = RowOf("Live Set");
  const std::int64_t echo = RowOf("Echo Chamber");
  const std::int64_t init = RowOf(" Init Performance");
  auto notes = Effects([&] { EXPECT_EQ(emulator_->SelectSetListOnPanel(live), pm::RESULT_OK); });
  // The selection, the name, the 64 slots, then the bound view.
  ASSERT_EQ(notes.size(), 1u + 1u + 64u + 1u);
  EXPECT_EQ(notes[0].object_id(), Id(kSelect));
  EXPECT_EQ(notes[0].object_value_changed().value().int_64_value(), live);
  EXPECT_EQ(notes[0].object_value_changed().value_as_text(), "Live Set");
  EXPECT_EQ(notes[1].object_id(), Id("|vornalith|Set List|Name"));
  EXPECT_EQ(notes[1].object_value_changed().value().string_value(), "Live Set");
  EXPECT_EQ(notes[2].object_id(), Id(kItems + "0"));
  EXPECT_EQ(notes[2].object_value_changed().value().int_64_value(), echo);
  EXPECT_EQ(notes[2].object_value_changed().value_as_text(), "Echo Chamber");
  EXPECT_EQ(notes[5].object_id(), Id(kItems + "3"));
  EXPECT_EQ(notes[5].object_value_changed().value().int_64_value(), init);
  EXPECT_EQ(notes.back().object_id(), bound);
  EXPECT_TRUE(notes.back().has_sound_database_view_updated());
  EXPECT_EQ(ValueOf(kSelect).int_64_value(), live);

  // The bound view lists the set list's performances, each once, in slot order.
  const auto records = Read(bound);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id(), echo);
  EXPECT_EQ(records[1].info().name(), "Hyper Lead");
  EXPECT_EQ(records[2].id(), init);

  // Another set list: only the slots that differ are published.
  notes = Effects([&] { emulator_->SelectSetListOnPanel(RowOf("Factory Set List")); });
  EXPECT_LT(notes.size(), 67u);
  EXPECT_EQ(notes.back().object_id(), bound);
  EXPECT_EQ(Count(bound), 13);

  // No set list: the slots empty and so does the view.
  notes = Effects([&] { emulator_->SelectSetListOnPanel(0); });
  EXPECT_EQ(notes.back().object_id(), bound);
  EXPECT_EQ(Count(bound), 0);
  EXPECT_EQ(ValueOf(kItems + "0").int_64_value(), 0);
}

TEST_F(FrontPanelTest, SelectingAPerformanceLeavesTheSetListSlotFirst) {
  const std::int64_t arp = RowOf("Kinetic Arp");
  const auto notes = Effects([&] { EXPECT_EQ(emulator_->SelectPerformanceOnPanel(arp), pm::RESULT_OK); });
  ASSERT_EQ(Kinds(notes), (std::vector<std::pair<Case, std::int64_t>>{
                              {Notification::kObjectValueChanged, Id(kSlot)},
                              {Notification::kObjectValueChanged, Id(kPerformance)},
                              {Notification::kPerformanceMixerFeedback, 1}}));
  EXPECT_EQ(notes[0].object_value_changed().value().int_value(), -1);
  EXPECT_EQ(notes[1].object_value_changed().value().int_64_value(), arp);
  EXPECT_EQ(notes[1].object_value_changed().value_as_text(), "Kinetic Arp");
  // The mixer shows each track's volume and mute, track by track.
  std::vector<std::int64_t> shown;
  for (int track = 0; track < 4; ++track) {
    shown.push_back(Id("|Current Performance|Tracks|" + std::to_string(track) + "|Volume"));
    shown.push_back(Id("|Current Performance|Tracks|" + std::to_string(track) + "|Mute"));
  }
  const auto& feedback = notes[2].performance_mixer_feedback().feedback_object_id();
  EXPECT_EQ(std::vector<std::int64_t>(feedback.begin(), feedback.end()), shown);
}

TEST_F(FrontPanelTest, ValuesChangedOnThePanelArePublishedAsTheInstrumentsOwn) {
  ASSERT_EQ(emulator_->SelectSetListOnPanel(RowOf("Live Set")), pm::RESULT_OK);
  Published();

  // A slot of the active set list changes.
  const std::int64_t organ = RowOf("Glass Organ");
  auto notes = Effects([&] { EXPECT_EQ(emulator_->SetValueOnPanel(kItems + "3", Int64(organ)), pm::RESULT_OK); });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].object_id(), Id(kItems + "3"));
  EXPECT_EQ(notes[0].object_value_changed().value_as_text(), "Glass Organ");

  // Choosing that slot plays its performance, whose mixer follows.
  notes = Effects([&] { EXPECT_EQ(emulator_->SetValueOnPanel(kSlot, Int(3)), pm::RESULT_OK); });
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1].object_id(), Id(kPerformance));
  EXPECT_EQ(notes[1].object_value_changed().value().int_64_value(), organ);
  EXPECT_TRUE(notes[2].has_performance_mixer_feedback());

  // A user's change of a setting is recorded for undo.
  const std::string tune = "|System Preferences|Audio|Master Tune";
  notes = Effects([&] { EXPECT_EQ(emulator_->SetValueOnPanel(tune, Float(438.0f)), pm::RESULT_OK); });
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[1].undo_status_changed().status().can_undo());

  // What the instrument does not have, or cannot take, changes nothing.
  notes = Effects([&] { EXPECT_EQ(emulator_->SetValueOnPanel("|No Such Object", Int(1)), pm::RESULT_NO_OBJECT); });
  EXPECT_TRUE(notes.empty());
  notes = Effects([&] { EXPECT_EQ(emulator_->SetValueOnPanel(tune, Int(1)), pm::RESULT_WRONG_PARAMETER); });
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace servicestest

namespace servicestest {
namespace {

// Objects that hold a row id take none (0) or a row that exists and is of
// their type; anything else is refused and the object keeps its row.
TEST_F(FrontPanelTest, RowSelectorsTakeOnlyExistingRowsOfTheirType) {
  const std::int64_t performance = RowOf("Arctic Bloom");
  const std::int64_t program = RowOf("Analog Bass");
  const std::int64_t set_list = RowOf("Live Set");
  struct Case {
    std::string path;
    std::int64_t row;
    pm::QueryResult expected;
  };
  const std::string track_program = emulator::TrackProgramPath(0);
  const Case cases[] = {
      {kPerformance, performance, pm::RESULT_OK},
      {kPerformance, program, pm::RESULT_WRONG_PARAMETER},
      {kPerformance, 987654321, pm::RESULT_WRONG_PARAMETER},
      {kPerformance, 0, pm::RESULT_OK},
      {kSelect, performance, pm::RESULT_WRONG_PARAMETER},
      {kSelect, set_list, pm::RESULT_OK},
      {track_program, performance, pm::RESULT_WRONG_PARAMETER},
      {track_program, program, pm::RESULT_OK},
      {kItems + "2", set_list, pm::RESULT_WRONG_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " = " + std::to_string(c.row));
    EXPECT_EQ(emulator_->SetValueOnPanel(c.path, Int64(c.row)), c.expected);
  }
  // A negative row id names no row: it is clipped to none.
  EXPECT_EQ(emulator_->SetValueOnPanel(kPerformance, Int64(-5)), pm::RESULT_OK);
}

// Initialising a track puts a fresh track object in its place: the old one
// goes, the parent names the old and the new id, and the mixer follows.
TEST_F(FrontPanelTest, InitialisingATrackReplacesItsObjectAndTheMixerFollows) {
  const std::int64_t tracks = Id("|Current Performance|Tracks");
  const std::int64_t old_track = Id("|Current Performance|Tracks|2");
  const auto notes = Effects([&] { EXPECT_EQ(emulator_->InitTrackOnPanel(2), pm::RESULT_OK); });
  const std::int64_t fresh = Id("|Current Performance|Tracks|2");
  EXPECT_NE(fresh, old_track);
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[notes.size() - 3].object_id(), old_track);
  EXPECT_TRUE(notes[notes.size() - 3].has_object_deleted());
  const auto& changed = notes[notes.size() - 2];
  EXPECT_EQ(changed.object_id(), tracks);
  EXPECT_EQ(changed.object_child_changed().child_index(), 2);
  EXPECT_EQ(changed.object_child_changed().new_child_object_id(), fresh);
  EXPECT_EQ(changed.object_child_changed().old_child_object_id(), old_track);
  const auto& feedback = notes.back().performance_mixer_feedback().feedback_object_id();
  EXPECT_NE(std::find(feedback.begin(), feedback.end(), Id("|Current Performance|Tracks|2|Volume")), feedback.end());

  EXPECT_EQ(emulator_->InitTrackOnPanel(9), pm::RESULT_WRONG_PARAMETER);
}

// A selector that shows a sound whose name changes shows another text: its
// descriptor is published as changed, once; a rename of another sound
// changes no descriptor.
TEST_F(FrontPanelTest, RenamingASoundThatASelectorShowsChangesTheSelectorsDescriptor) {
  // Copies of two factory performances, which may be renamed.
  const auto copy = [&](const std::string& name) {
    pm::DuplicateSoundRequest request;
    request.add_source_id(RowOf(name));
    request.set_should_clear_write_protect(true);
    pm::DuplicateSoundResponse response;
    library_->DuplicateSound(request, &response, kDeadline);
    EXPECT_EQ(response.result_id_size(), 1);
    return response.result_id_size() == 1 ? response.result_id(0) : 0;
  };
  const std::int64_t shown = copy("Arctic Bloom");
  const std::int64_t other = copy("Kinetic Arp");
  ASSERT_EQ(emulator_->SetValueOnPanel(kPerformance, Int64(shown)), pm::RESULT_OK);
  Published();
  const std::int64_t descriptor = Digest(kPerformance).value_descriptor_id();

  const auto rename = [&](std::int64_t row, const std::string& name) {
    auto record = ReadRecord(row);
    EXPECT_EQ(record.result(), pm::RESULT_OK);
    pm::UpdateObjectInfoRequest request;
    *request.add_object_info() = record.record().info();
    request.mutable_object_info(0)->set_name(name);
    pm::UpdateObjectInfoResponse response;
    library_->UpdateObjectInfo(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
  };
  auto notes = Effects([&] { rename(shown, "Arctic Bloom II"); });
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [&](const Notification& n) {
                            return n.has_parameter_descriptor_changed() && n.object_id() == descriptor;
                          }),
            1);
  notes = Effects([&] { rename(other, "Kinetic Arp II"); });
  EXPECT_TRUE(std::none_of(notes.begin(), notes.end(),
                           [](const Notification& n) { return n.has_parameter_descriptor_changed(); }));
}

}  // namespace
}  // namespace servicestest
