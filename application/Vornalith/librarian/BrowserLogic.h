#pragma once
// What the browser decides without a window: the texts of the table's
// cells, the sort and search conditions it sends, the types of each filter
// button, the enablement of its commands, and the inspector's merging of
// the selected records and the metadata an edit writes back.
//
// Everything here reads records as the instrument sent them and trusts
// nothing in them: an unknown data type reads "Unknown", never an index past
// a table.
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/UUID.h>
#include <juce_core/juce_core.h>

#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace Oskavel {
namespace Vornalith {

using DatabaseRecord = UldaProtocolMessage::SoundDatabase::Record;
using DatabaseSortCondition = UldaProtocolMessage::SoundDatabase::SortCondition;
using DatabaseSearchCondition = UldaProtocolMessage::SoundDatabase::SearchCondition;

// Data types the browser names, as plain ints (the table and the instrument's
// records carry them so).
namespace DataTypes {
namespace sdb = UldaProtocolMessage::SoundDatabase;
constexpr int kProgram = sdb::DATA_TYPE_PROGRAM;
constexpr int kPerformance = sdb::DATA_TYPE_PERFORMANCE;
constexpr int kScale = sdb::DATA_TYPE_SCALE;
constexpr int kWaveSequence = sdb::DATA_TYPE_WAVE_SEQUENCER;
constexpr int kEffect = sdb::DATA_TYPE_EFFECT;
constexpr int kMasterLane = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL;
constexpr int kTimingLane = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE;
constexpr int kValueLane = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE;
constexpr int kSetList = sdb::DATA_TYPE_SOUND_LIST;
}  // namespace DataTypes

// The table's column ids.
namespace Columns {
constexpr int kRowNumber = 1;
constexpr int kType = 2;
constexpr int kCollection = 3;
constexpr int kIndexInCollection = 4;
constexpr int kCategory = 5;
constexpr int kName = 6;
constexpr int kAuthor = 7;
constexpr int kNote = 8;
constexpr int kRowId = 9;
constexpr int kWriteProtected = 10;
}  // namespace Columns

// The value lanes of this additional type never show in the table.
constexpr const char* kExcludedLaneType = "Volume Lane";
constexpr const char* kMultipleValues = "<Multiple Values>";
constexpr const char* kMultipleTypes = "<Multiple Types>";

// The longest text of the instrument the browser reads (an instrument's
// own texts are shorter): a longer one is cut, at a character, before it
// reaches a component. A cell shows at most kMaxCellChars characters.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
constexpr int kMaxCellChars = 256;

// The first kMaxTextBytes bytes of the text, cut back to a whole character.
std::string CutUtf8(const std::string& utf8, std::size_t max_bytes = kMaxTextBytes);

// The UTF-8 text (cut as CutUtf8 does) with every character outside
// NameCharacterSet dropped.
juce::String FilterToNameCharacterSet(const std::string& utf8);
juce::String FilterToNameCharacterSet(const juce::String& text);

// The display text of a record's type: "WSeq " and the first additional
// type for a value lane that has one, else the type's display name
// ("Unknown" for a number the program does not know).
juce::String TypeText(const DatabaseRecord& record);

// The value a cell shows: the row number (row + 1) for column 1 without a
// record; otherwise void for no record or a record whose id is 0.
juce::var CellValue(const DatabaseRecord* record, int row, int column_id);
// Whether the column holds numbers (drawn right-aligned).
bool IsNumericColumn(int column_id);

// The sort condition of a click on a column: its keys, then the name
// ascending to break ties (unless the column is the name).
DatabaseSortCondition MakeSortCondition(int column_id, bool forwards);

// The filter buttons: labels and the data types each shows.
constexpr int kNumFilterButtons = 7;
juce::String FilterButtonLabel(int index);
std::vector<int> TypeFilterForButton(int index);

// The condition with the data types replaced; "Volume Lane" excluded once
// the types include value lanes (and kept excluded afterwards).
DatabaseSearchCondition WithTypeFilter(DatabaseSearchCondition condition, const std::vector<int>& types);
// The condition with the keyword replaced by the whole text.
DatabaseSearchCondition WithKeyword(DatabaseSearchCondition condition, const juce::String& keyword);

// What the browser's commands depend on, taken when they are asked.
struct BrowserState {
  bool connected = false;
  bool busy = false;
  bool has_list = false;
  std::int64_t num_selected = 0;
  bool any_write_protected = false;
  bool filter_includes_set_lists = false;
  bool all_set_lists = false;                // every selected row is a set list
  bool first_is_performance_or_set_list = false;
};
// The category choices for an entry type (and, for value lanes, the lane's
// type text); none for other types.
juce::StringArray CategoryChoices(int data_type, const juce::String& type_text);

// The inspector's view of the selected records.
struct MergedMetadata {
  int data_type = 0;
  juce::String type_text;
  juce::String name, author, collection, notes, category;
  bool multiple_types = false;
  bool write_protected = false;
  std::vector<Poco::UUID> uuids;
  // The fields ("Name", "Notes", ...) whose text is shown shorter than the
  // instrument holds it: written back, it would lose the rest.
  juce::StringArray cut_fields;
};
// The longest run of characters without a blank an inspector field shows: a
// text editor lays out such a run in a time that grows with the square of
// its length (a run of 64 K characters holds the window for seconds).
constexpr int kMaxFieldRunChars = 1024;
// The text as a field shows it: cut where a run without a blank grows past
// kMaxFieldRunChars.
juce::String FieldText(const juce::String& text);
// The lane type text of a record: its first additional type, or "None".
juce::String LaneTypeText(const DatabaseRecord& record);
// Texts that differ between the records read "<Multiple Values>"; texts are
// filtered to NameCharacterSet and cut as FieldText cuts them.
MergedMetadata MergeRecords(const std::vector<DatabaseRecord>& records);
MergedMetadata MergeRecords(const google::protobuf::RepeatedPtrField<DatabaseRecord>& records);

// One edited field: "Name", "Author", "Collection", "Notes" or "Category".
struct MetadataEdit {
  juce::String field;
  juce::String text;
};
// The object infos to write for an edit of the records (in their order):
// only the edited field changes; names of several entries get "_1", "_2",
// ... appended; a set list also gets the instrument's product code. Empty
// when the field is unknown or its text is a placeholder.
std::vector<UldaProtocolMessage::ObjectInfo> ApplyMetadataEdit(const std::vector<DatabaseRecord>& records,
                                                                const MetadataEdit& edit,
                                                                const std::string& product_code);
// "Update Name" for one entry, "Update Names" for several.
juce::String UpdateActionName(const juce::String& field, std::size_t num_entries);

}  // namespace Vornalith
}  // namespace Oskavel
