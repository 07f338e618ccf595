// What the browser decides without a window: cell texts, sort and search
// conditions, filter types, command enablement, the inspector's merging and
// the metadata an edit writes.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/CommandIds.h"
#include "librarian/BrowserCommands.h"
#include "librarian/BrowserLogic.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;

// The type is cast without a range check, so a test can build a record with a type outside the
// table, such as 99 or -4. The info holds just a name and a uuid; other fields start out empty for
// the test to fill.
v::DatabaseRecord Record(std::int64_t id, int type, const std::string& name) {
  v::DatabaseRecord record;
  record.set_id(id);
  record.set_data_type(static_cast<sdb::DataType>(type));
  record.mutable_info()->set_name(name);
  std::string uuid;
  // 10 + id % 90 gives two digits for ids from zero up, which completes the twelve digits of the
  // last uuid group: id 7 ends in 17, id 42 in 52. Ids 90 apart would share a uuid, so records
  // used together need ids closer than that.
  Oskavel::UuidToBytes(Poco::UUID("00000000-0000-0000-0000-0000000000" + std::to_string(10 + id % 90)), &uuid);
  record.mutable_info()->set_uuid(uuid);
  return record;
}

// The type number comes from the record, so a value with no text of its own must fall back to
// "Unknown" instead of being used as an index.
TEST(BrowserCells, TypeTextsNeverIndexPastTheTable) {
  struct Case {
    int type;
    std::vector<std::string> additional;
    std::string text;
  };
  // For type 15 the first additional type becomes part of the text, "WSeq Pitch Lane", and "Other"
  // after it is dropped; with none the text is "Value Lane". Type 14 keeps its fixed text even
  // when an additional type is set. 17, 99 and -4 try values above and below the known types.
  const std::vector<Case> cases = {
      {15, {"Pitch Lane", "Other"}, "WSeq Pitch Lane"},
      {15, {}, "Value Lane"},
      {16, {}, "Set List"},
      {13, {}, "WSeq Master Lane"},
      {14, {"Ignored"}, "WSeq Timing Lane"},
      {5, {}, "Performance"},
      {17, {}, "Unknown"},
      {99, {}, "Unknown"},
      {-4, {}, "Unknown"},
  };
  for (const Case& c : cases) {
    v::DatabaseRecord record = Record(7, c.type, "x");
    for (const auto& a : c.additional) record.mutable_info()->add_additional_type(a);
    EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kType).toString().toStdString(), c.text) << c.type;
  }
}

TEST(BrowserCells, ColumnsShowTheirFieldsFilteredToTheNameCharacters) {
  // The two bytes of "é" and the tab are outside the name characters, so the cell shows "CafPad":
  // the characters are removed, with no blank or question mark in their place.
  v::DatabaseRecord record = Record(42, 5, "Caf\xc3\xa9\tPad");
  auto& info = *record.mutable_info();
  // The line break at the end is filtered out as well, which keeps the cell on one line.
  info.set_collection_name("Factory\n");
  info.set_author("Ann");
  // Angle brackets pass the filter and are not escaped.
  info.set_note("Warm <pad>");
  // The stored index counts from zero and the cell from one, so 3 is shown as 4.
  info.set_index_in_collection(3);
  // With several categories the cell shows the first one, "Pad".
  info.add_instrument_main_category("Pad");
  info.add_instrument_main_category("Lead");
  info.set_write_protected(true);

  // The row number is the table row plus one and needs no record, so it is shown even for a row
  // whose record is null.
  EXPECT_EQ(v::CellValue(&record, 4, v::Columns::kRowNumber), juce::var(5));
  EXPECT_EQ(v::CellValue(nullptr, 0, v::Columns::kRowNumber), juce::var(1));
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kName).toString(), "CafPad");
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kCollection).toString(), "Factory");
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kAuthor).toString(), "Ann");
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kNote).toString(), "Warm <pad>");
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kCategory).toString(), "Pad");
  EXPECT_EQ(static_cast<juce::int64>(v::CellValue(&record, 0, v::Columns::kIndexInCollection)), 4);
  // A juce::var keeps int and int64 apart, so the type is checked as well as the value: a row id
  // stored as a plain int would compare equal here and still lose the upper half of a large id.
  const juce::var row_id = v::CellValue(&record, 0, v::Columns::kRowId);
  EXPECT_TRUE(row_id.isInt64());
  EXPECT_EQ(static_cast<juce::int64>(row_id), 42);
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kWriteProtected).toString(), "x");
  // A column number that is not known gives a void var, the same as a missing record.
  EXPECT_TRUE(v::CellValue(&record, 0, 77).isVoid());

  // A record that is there but has nothing to show gives an empty string, unlike the void var for
  // a missing record.
  info.set_write_protected(false);
  info.clear_instrument_main_category();
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kWriteProtected).toString(), "");
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kCategory).toString(), "");

  // No record, or a record without a row, leaves the cell blank.
  EXPECT_TRUE(v::CellValue(nullptr, 0, v::Columns::kName).isVoid());
  v::DatabaseRecord empty;
  EXPECT_TRUE(v::CellValue(&empty, 0, v::Columns::kName).isVoid());
}

// Texts of any length reach the components cut: a cell to what a column
// can show, the inspector to what a field lays out in time, always
// at a whole character.
TEST(BrowserCells, LongTextsAreCutAtACharacterBeforeTheyAreShown) {
  v::DatabaseRecord record = Record(7, 5, std::string(10 * 1024 * 1024, 'a'));
  record.mutable_info()->set_note(std::string(10 * 1024 * 1024, 'n'));
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kName).toString().length(), v::kMaxCellChars);
  EXPECT_EQ(v::CellValue(&record, 0, v::Columns::kNote).toString().length(), v::kMaxCellChars);
  // The author stays below the byte limit and has no blank, so the limit on an unbroken run is the
  // one that cuts it.
  record.mutable_info()->set_author(std::string(v::kMaxTextBytes - 8, 'a'));
  std::string spaced(v::kMaxTextBytes * 2, 'c');
  // A blank at 9, 19, 29 and so on leaves runs of nine letters, far from the run limit, so the
  // collection name is cut by the byte limit alone.
  for (std::size_t i = 9; i < spaced.size(); i += 10) spaced[i] = ' ';
  record.mutable_info()->set_collection_name(spaced);
  // One record is enough: the cut applies to what the inspector would show, whether or not several
  // values were merged.
  const v::MergedMetadata merged = v::MergeRecords({record});
  // A run without a blank is cut short (a text editor lays one out in
  // quadratic time), words at the longest text; either way the field is
  // not written back.
  EXPECT_EQ(merged.notes.length(), v::kMaxFieldRunChars);
  EXPECT_EQ(merged.author.length(), v::kMaxFieldRunChars);
  EXPECT_EQ(static_cast<std::size_t>(merged.collection.length()), v::kMaxTextBytes);
  // The cut fields are named as the inspector names them, in its field order; the record's note
  // appears as "Notes".
  EXPECT_EQ(merged.cut_fields, juce::StringArray({"Name", "Author", "Collection", "Notes"}));
  record.mutable_info()->set_name("Short name");
  // The first run is exactly as long as allowed and then a blank follows, so the limit is
  // inclusive and the author is not listed as cut.
  record.mutable_info()->set_author(std::string(v::kMaxFieldRunChars, 'a') + " and more");
  // The copy is taken before its note changes, so the two records differ in the note and in
  // nothing else.
  v::DatabaseRecord other = record;
  other.mutable_info()->set_note("other note");
  const v::MergedMetadata two = v::MergeRecords({record, other});
  EXPECT_EQ(two.name, "Short name");
  // Once the notes differ, the field shows the marker instead of either text. The marker is short,
  // so "Notes" is not among the cut fields although one of the notes is still 10 MiB long.
  EXPECT_EQ(two.notes, v::kMultipleValues);
  EXPECT_EQ(two.cut_fields, juce::StringArray({"Collection"}));

  // "é" is two bytes: a cut that would split one keeps it out whole.
  std::string accented;
  for (int i = 0; i < 10; ++i) accented += "\xc3\xa9";
  // Five bytes hold two characters and the first byte of a third, which is dropped; four bytes end
  // exactly between characters; one byte cannot hold any. A text shorter than the limit comes back
  // unchanged.
  EXPECT_EQ(v::CutUtf8(accented, 5), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(v::CutUtf8(accented, 4), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(v::CutUtf8(accented, 1), "");
  EXPECT_EQ(v::CutUtf8("short", 100), "short");
}

// The name as last key puts rows that are equal in the sorted column into a steady order, and it
// stays ascending when the column itself is sorted backwards.
TEST(BrowserSort, EachColumnSendsItsKeysWithTheNameAscendingLast) {
  using SC = sdb::SortCondition;
  using Keys = std::vector<std::pair<int, int>>;
  struct Case {
    int column;
    bool forwards;
    Keys keys;
  };
  const int up = SC::ORDER_ASCENDING, down = SC::ORDER_DESCENDING;
  // Sorting by name sends that key once, not again as the last one. The type column sends two keys
  // that both turn with the direction. Collection and index in collection share one key, and the
  // note column, which has no key of its own, sorts by data type.
  const std::vector<Case> cases = {
      {v::Columns::kName, false, {{SC::KEY_NAME, down}}},
      {v::Columns::kName, true, {{SC::KEY_NAME, up}}},
      {v::Columns::kType, true, {{SC::KEY_DATA_TYPE, up}, {SC::KEY_ADDITIONAL_TYPE, up}, {SC::KEY_NAME, up}}},
      {v::Columns::kType, false, {{SC::KEY_DATA_TYPE, down}, {SC::KEY_ADDITIONAL_TYPE, down}, {SC::KEY_NAME, up}}},
      {v::Columns::kAuthor, false, {{SC::KEY_AUTHOR, down}, {SC::KEY_NAME, up}}},
      {v::Columns::kCollection, true, {{SC::KEY_COLLECTION_AND_INDEX, up}, {SC::KEY_NAME, up}}},
      {v::Columns::kIndexInCollection, true, {{SC::KEY_COLLECTION_AND_INDEX, up}, {SC::KEY_NAME, up}}},
      {v::Columns::kCategory, true, {{SC::KEY_INSTRUMENT_CATEGORY, up}, {SC::KEY_NAME, up}}},
      {v::Columns::kWriteProtected, false, {{SC::KEY_WRITE_PROTECTED, down}, {SC::KEY_NAME, up}}},
      {v::Columns::kNote, true, {{SC::KEY_DATA_TYPE, up}, {SC::KEY_NAME, up}}},
  };
  for (const Case& c : cases) {
    const sdb::SortCondition sort = v::MakeSortCondition(c.column, c.forwards);
    Keys keys;
    // The whole list is compared, so a missing key, an extra key or a changed order of priority
    // fails.
    for (const auto& entry : sort.sort_key_order()) keys.emplace_back(entry.key(), entry.order());
    EXPECT_EQ(keys, c.keys) << "column " << c.column << (c.forwards ? " forwards" : " backwards");
  }
}

TEST(BrowserFilters, ButtonsGiveTheirTypesAndValueLanesLeaveVolumeLanesOut) {
  // Button 0 gives the types of buttons 1 to 6 together. A type added to one of those buttons has
  // to be added here too, or its rows would be missing from the full list.
  EXPECT_EQ(v::TypeFilterForButton(0), (std::vector<int>{13, 14, 15, 5, 4, 9, 8, 16}));
  EXPECT_EQ(v::TypeFilterForButton(1), std::vector<int>{5});
  EXPECT_EQ(v::TypeFilterForButton(2), std::vector<int>{4});
  EXPECT_EQ(v::TypeFilterForButton(3), std::vector<int>{9});
  EXPECT_EQ(v::TypeFilterForButton(4), (std::vector<int>{13, 14, 15}));
  EXPECT_EQ(v::TypeFilterForButton(5), std::vector<int>{8});
  EXPECT_EQ(v::TypeFilterForButton(6), std::vector<int>{16});
  // An index past the last button gives an empty list rather than reading beyond the table.
  EXPECT_TRUE(v::TypeFilterForButton(7).empty());
  EXPECT_EQ(v::FilterButtonLabel(4), "WSeq Lanes");

  sdb::SearchCondition search;
  search.set_keyword("pad");
  search = v::WithTypeFilter(search, {5});
  EXPECT_EQ(search.data_type_size(), 1);
  EXPECT_EQ(search.exclude_additional_type_size(), 0);
  // Both of these filters contain type 15, which brings in the exclusion of "Volume Lane".
  // Applying them one after the other must not add it a second time.
  search = v::WithTypeFilter(search, v::TypeFilterForButton(4));
  search = v::WithTypeFilter(search, v::TypeFilterForButton(0));
  ASSERT_EQ(search.exclude_additional_type_size(), 1);
  EXPECT_EQ(search.exclude_additional_type(0), "Volume Lane");
  // A filter without type 15 replaces the data types, leaving one, but does not take the exclusion
  // away. The keyword stays through all the filter changes.
  search = v::WithTypeFilter(search, {8});
  EXPECT_EQ(search.exclude_additional_type_size(), 1);
  EXPECT_EQ(search.data_type_size(), 1);
  EXPECT_EQ(search.keyword(), "pad");

  // The keyword goes whole: neither trimmed nor split; nothing else moves.
  const sdb::SearchCondition keyword = v::WithKeyword(search, "  two words ");
  EXPECT_EQ(keyword.keyword(), "  two words ");
  EXPECT_EQ(keyword.column_to_search(), sdb::COLUMN_ID);
  EXPECT_EQ(keyword.keyword_search_option(), sdb::SearchCondition::KEYWORD_SEARCH_OPTION_CONTAINS);
  EXPECT_EQ(keyword.data_type_size(), 1);
}

// Whether the command is enabled in the browser's table for that state;
// `built` says whether the program has the command's work.
bool Enabled(int id, const v::BrowserState& state, bool built = true) {
  // The table is made from the state and from these functions, and a command needs both: a state
  // that allows it and a function to run.
  v::BrowserActions actions;
  // An empty std::function stands for work the program does not have.
  const std::function<void()> work = built ? std::function<void()>([] {}) : nullptr;
  // Pointers to the members let one loop set all twelve. An action added to the struct must be
  // added here, or its command counts as not built in each case.
  for (std::function<void()>* action :
       {&actions.backup, &actions.restore, &actions.import, &actions.export_files, &actions.export_bundle,
        &actions.duplicate, &actions.new_set_list, &actions.open_set_list_editor, &actions.select_on_synth,
        &actions.delete_entries, &actions.select_all, &actions.deselect_all}) {
    *action = work;
  }
  const v::CommandTable table = v::MakeBrowserCommandTable(state, actions);
  juce::ApplicationCommandInfo info(id);
  // A missing id is reported with its number and the helper still returns a value, so the loops of
  // the tests go on to the other commands.
  EXPECT_TRUE(table.GetCommandInfo(id, info)) << id;
  return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}

TEST(BrowserCommands, EnablementFollowsConnectionBusySelectionAndWhatIsBuilt) {
  namespace ids = Oskavel::Vornalith;
  // Each case copies this state and changes what it is about, so a difference in the enabled
  // commands comes from that change.
  v::BrowserState ready;
  ready.connected = true;
  ready.has_list = true;
  ready.num_selected = 1;
  ready.first_is_performance_or_set_list = true;

  struct Case {
    const char* what;
    std::function<void(v::BrowserState&)> change;
    std::vector<int> enabled;  // of the twelve, exactly these
  };
  const std::vector<int> all{ids::kBackup,    ids::kRestore,      ids::kImport,         ids::kExport,
                             ids::kExportBundle, ids::kDuplicate, ids::kNewSetList,     ids::kOpenSetListEditor,
                             ids::kSelectOnSynth, ids::kDelete,   ids::kSelectAll,      ids::kDeselectAll};
  // Export Bundle needs at least two entries, and Select On Synth exactly one that is a
  // performance or set list. A write-protected entry in the selection blocks Delete but not Export
  // or Duplicate. Backup, Restore, Import and Select All work with nothing selected, while being
  // busy or not connected disables everything.
  const std::vector<Case> cases{
      {"one performance", [](v::BrowserState&) {},
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kDuplicate, ids::kSelectOnSynth, ids::kDelete,
        ids::kSelectAll, ids::kDeselectAll}},
      {"busy", [](v::BrowserState& s) { s.busy = true; }, {}},
      {"not connected", [](v::BrowserState& s) { s.connected = false; }, {}},
      {"nothing selected", [](v::BrowserState& s) { s.num_selected = 0; },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kSelectAll}},
      {"two performances", [](v::BrowserState& s) { s.num_selected = 2; },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kExportBundle, ids::kDuplicate, ids::kDelete,
        ids::kSelectAll, ids::kDeselectAll}},
      {"one program", [](v::BrowserState& s) { s.first_is_performance_or_set_list = false; },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kDuplicate, ids::kDelete, ids::kSelectAll,
        ids::kDeselectAll}},
      {"a protected row", [](v::BrowserState& s) { s.any_write_protected = true; },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kDuplicate, ids::kSelectOnSynth,
        ids::kSelectAll, ids::kDeselectAll}},
      {"seven set lists", [](v::BrowserState& s) {
         // Seven is the largest number of set lists the editor opens for; the next case has eight
         // and loses the command. New Set List comes from the filter that includes set lists, not
         // from the selection.
         s.num_selected = 7;
         s.all_set_lists = true;
         s.filter_includes_set_lists = true;
       },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kExportBundle, ids::kDuplicate,
        ids::kNewSetList, ids::kOpenSetListEditor, ids::kDelete, ids::kSelectAll, ids::kDeselectAll}},
      {"eight set lists", [](v::BrowserState& s) {
         s.num_selected = 8;
         s.all_set_lists = true;
       },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kExportBundle, ids::kDuplicate, ids::kDelete,
        ids::kSelectAll, ids::kDeselectAll}},
      {"no list", [](v::BrowserState& s) {
         // The filter would allow New Set List, so the missing list is what disables it. Select
         // All does not depend on the list.
         s.has_list = false;
         s.filter_includes_set_lists = true;
       },
       {ids::kBackup, ids::kRestore, ids::kImport, ids::kExport, ids::kDuplicate, ids::kSelectOnSynth, ids::kDelete,
        ids::kSelectAll, ids::kDeselectAll}},
  };
  for (const Case& c : cases) {
    v::BrowserState state = ready;
    c.change(state);
    for (const int id : all) {
      // Each command is checked in each case, so one that is enabled by mistake fails just as one
      // that is missing.
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
      EXPECT_EQ(Enabled(id, state), expected) << c.what << ", command " << id;
    }
  }

  // A command whose work the program does not have: never enabled.
  v::BrowserState everything = ready;
  // Two entries would enable Export Bundle if its work were there, as the case of two performances
  // shows, so here the missing work decides.
  everything.num_selected = 2;
  everything.filter_includes_set_lists = true;
  for (const int id : all) EXPECT_FALSE(Enabled(id, everything, false)) << id;
}

TEST(BrowserCommands, TheTableGivesTheOrderTextsKeysAndTheContextMenu) {
  namespace ids = Oskavel::Vornalith;
  v::BrowserState state;
  // A default state and no actions are enough, because the order, texts and keys do not depend on
  // what is enabled.
  const v::CommandTable table = v::MakeBrowserCommandTable(state, {});
  juce::Array<juce::CommandID> listed;
  table.GetAllCommands(listed);
  // The ids are written as numbers, so a changed value of a constant fails here as well as a
  // changed order.
  EXPECT_EQ(listed, (juce::Array<juce::CommandID>{10, 11, 5, 6, 7, 16, 17, 13, 18, 4098, 4102, 4103}));
  juce::ApplicationCommandInfo info(ids::kExport);
  ASSERT_TRUE(table.GetCommandInfo(ids::kExport, info));
  EXPECT_EQ(info.shortName, "Export...");
  EXPECT_EQ(info.description, "Export selected objects");
  EXPECT_EQ(info.categoryName, "General");
  ASSERT_EQ(info.defaultKeypresses.size(), 1);
  // The command modifier is Cmd on macOS and Ctrl elsewhere. A text character of 0 matches any
  // when key presses are compared, so the key and the modifiers decide.
  EXPECT_EQ(info.defaultKeypresses[0],
            juce::KeyPress('i', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0));
  juce::ApplicationCommandInfo unknown(99);
  EXPECT_FALSE(table.GetCommandInfo(99, unknown));

  // The context menu: its commands in order, sections a hundred apart.
  std::vector<std::pair<int, int>> context;
  for (const v::CommandRow& row : table.rows()) {
    // A context order of zero keeps a row out of the context menu; five of the twelve commands,
    // such as Backup and Select All, are left out that way.
    if (row.context_order > 0) context.emplace_back(row.context_order, row.id);
  }
  // Pairs sort by their first value, so this gives the order of the menu whatever the order of the
  // table's rows.
  std::sort(context.begin(), context.end());
  const std::vector<std::pair<int, int>> expected{{100, ids::kExport},       {110, ids::kExportBundle},
                                                  {200, ids::kDelete},       {210, ids::kDuplicate},
                                                  {300, ids::kNewSetList},   {310, ids::kOpenSetListEditor},
                                                  {320, ids::kSelectOnSynth}};
  EXPECT_EQ(context, expected);
}

TEST(InspectorLogic, CategoryChoicesByTypeAndLaneText) {
  // The second argument is the lane text, which is "None" for a record without an additional type,
  // as MergeRecords gives it.
  EXPECT_EQ(v::CategoryChoices(4, "None").size(), 20);
  const juce::StringArray performance = v::CategoryChoices(5, "None");
  EXPECT_EQ(performance.size(), 19);
  EXPECT_FALSE(performance.contains("Drums"));
  EXPECT_EQ(v::CategoryChoices(8, "None"), (juce::StringArray{"Western", "Eastern", "Modern"}));
  EXPECT_EQ(v::CategoryChoices(13, "None"), (juce::StringArray{"Tempo", "Time"}));
  EXPECT_EQ(v::CategoryChoices(16, "None"), (juce::StringArray{"Factory", "User"}));
  // For type 15 the lane text picks the choices, and it has to match exactly: "pitch lane" in
  // lower case finds nothing. "Volume Lane" has no choices, and neither has a type outside the
  // table.
  EXPECT_EQ(v::CategoryChoices(15, "Pitch Lane"), (juce::StringArray{"Simple", "Melodic", "Octaves", "Detune"}));
  EXPECT_EQ(v::CategoryChoices(15, "Gate Lane"), (juce::StringArray{"Simple", "Complex"}));
  EXPECT_EQ(v::CategoryChoices(15, "Sample Lane").size(), 7);
  EXPECT_TRUE(v::CategoryChoices(15, "Volume Lane").isEmpty());
  EXPECT_TRUE(v::CategoryChoices(15, "pitch lane").isEmpty());
  EXPECT_TRUE(v::CategoryChoices(99, "None").isEmpty());
  EXPECT_TRUE(v::CategoryChoices(-1, "None").isEmpty());
}

TEST(InspectorLogic, MergingShowsMultipleValuesTypesAndWriteProtection) {
  std::vector<v::DatabaseRecord> records = {Record(1, 5, "Alpha"), Record(2, 5, "Beta")};
  for (auto& r : records) r.mutable_info()->set_author("Ann");
  // The second record has no category. A missing value counts as a value that differs from
  // "Drums", so the merged field shows the marker.
  records[0].mutable_info()->add_instrument_main_category("Drums");
  v::MergedMetadata merged = v::MergeRecords(records);
  EXPECT_EQ(merged.name, v::kMultipleValues);
  EXPECT_EQ(merged.author, "Ann");
  EXPECT_EQ(merged.category, v::kMultipleValues);
  EXPECT_FALSE(merged.multiple_types);
  EXPECT_FALSE(merged.write_protected);
  EXPECT_EQ(merged.uuids.size(), 2u);
  EXPECT_EQ(merged.data_type, 5);

  // The third record differs in type and has no author, so the author that was common to the first
  // two becomes the marker too. One protected record is enough to make the whole selection
  // write-protected.
  records.push_back(Record(3, 4, "Gamma"));
  records[2].mutable_info()->set_write_protected(true);
  merged = v::MergeRecords(records);
  EXPECT_TRUE(merged.multiple_types);
  EXPECT_TRUE(merged.write_protected);
  EXPECT_EQ(merged.author, v::kMultipleValues);

  // Two value lanes of different lane types are two types.
  std::vector<v::DatabaseRecord> lanes = {Record(4, 15, "L1"), Record(5, 15, "L2")};
  // The second lane gets no additional type, so its text is "None", which differs from "Pitch
  // Lane" even though both records have type 15.
  lanes[0].mutable_info()->add_additional_type("Pitch Lane");
  EXPECT_TRUE(v::MergeRecords(lanes).multiple_types);
  EXPECT_EQ(v::MergeRecords({lanes[1]}).type_text, "None");
}

TEST(InspectorLogic, AnEditWritesOnlyItsFieldAndNumbersSeveralNames) {
  std::vector<v::DatabaseRecord> records = {Record(3, 5, "Caf\xc3\xa9"), Record(9, 16, "Gig")};
  records[0].mutable_info()->set_author("Ann");
  records[1].mutable_info()->set_author("Bob");

  // With more than one record the new name gets a number, counted from 1 in the order of the
  // records, so that an edit does not leave several entries with the same name.
  const auto names = v::ApplyMetadataEdit(records, {"Name", "Bass"}, "q47200");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name(), "Bass_1");
  EXPECT_EQ(names[1].name(), "Bass_2");
  EXPECT_EQ(names[0].author(), "Ann");  // untouched fields keep the instrument's values
  EXPECT_EQ(names[1].author(), "Bob");
  EXPECT_EQ(names[0].product(), "");
  EXPECT_EQ(names[1].product(), "q47200");  // a set list carries the product code

  // The typed text is filtered to the name characters before it is written, so "Zoë" becomes "Zo".
  // The name, which this edit does not touch, keeps its "é".
  const auto authors = v::ApplyMetadataEdit(records, {"Author", "Zo\xc3\xab"}, "q47200");
  ASSERT_EQ(authors.size(), 2u);
  EXPECT_EQ(authors[0].author(), "Zo");
  EXPECT_EQ(authors[0].name(), "Caf\xc3\xa9");  // not filtered, not rewritten
  // The uuid is carried over unchanged, so the written metadata still belongs to the same entry.
  EXPECT_EQ(authors[0].uuid(), records[0].info().uuid());

  // A single record takes the name as typed, without a number.
  const auto one = v::ApplyMetadataEdit({records[0]}, {"Name", "Solo"}, "");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name(), "Solo");

  const auto category = v::ApplyMetadataEdit({records[0]}, {"Category", "Pad"}, "");
  ASSERT_EQ(category.size(), 1u);
  ASSERT_EQ(category[0].instrument_main_category_size(), 1);
  EXPECT_EQ(category[0].instrument_main_category(0), "Pad");

  // The markers are what the inspector shows, not values. If they were written, "multiple values"
  // would replace the different texts of all selected entries, so such an edit gives nothing to
  // write; an unknown field does the same.
  EXPECT_TRUE(v::ApplyMetadataEdit(records, {"Name", v::kMultipleValues}, "").empty());
  EXPECT_TRUE(v::ApplyMetadataEdit(records, {"Category", v::kMultipleTypes}, "").empty());
  EXPECT_TRUE(v::ApplyMetadataEdit(records, {"Colour", "Red"}, "").empty());

  // The field name takes an "s" when more than one entry is changed.
  EXPECT_EQ(v::UpdateActionName("Author", 1), "Update Author");
  EXPECT_EQ(v::UpdateActionName("Name", 2), "Update Names");
}

}  // namespace
