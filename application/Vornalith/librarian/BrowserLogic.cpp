/*
 * Converts the instrument's records into what the browser shows, and the user's choices into
 * conditions and object infos to send. Text from a record is cut to a byte limit before it becomes
 * a JUCE string; most fields are then filtered to the allowed characters. From there CellValue
 * shortens it for a table cell, while MergeRecords folds several records into one inspector view.
 * In the other direction, TypeFilterForButton yields the type list that WithTypeFilter takes, and
 * ApplyMetadataEdit copies each record's info and changes the edited field. The functions share no
 * mutable state and return new values.
 */
#include "librarian/BrowserLogic.h"

#include <algorithm>

#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"

namespace Oskavel {
namespace Vornalith {

namespace sdb = UldaProtocolMessage::SoundDatabase;

juce::String FilterToNameCharacterSet(const juce::String& text) {
  return text.retainCharacters(NameCharacterSet);
}

// Steps back from the limit while the first byte left out is a continuation byte, so no character
// is split. For example, "a" followed by a two-byte character is 3 bytes; with a limit of 2, the
// byte at index 2 is a continuation byte, end drops to 1, and only "a" is kept.
std::string CutUtf8(const std::string& utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // Reading utf8[end] stays in bounds, because the text is known here to be longer than max_bytes.
  std::size_t end = max_bytes;
  // Back to the first byte of a character (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

// The cut comes before the conversion, so an oversized text is neither decoded nor filtered in
// full, and the length always fits the int that fromUTF8 takes.
juce::String FilterToNameCharacterSet(const std::string& utf8) {
  const std::string cut = CutUtf8(utf8);
  return FilterToNameCharacterSet(juce::String::fromUTF8(cut.data(), static_cast<int>(cut.size())));
}

namespace {

// Applies the same byte limit but no filter, so characters outside NameCharacterSet stay.
juce::String Utf8(const std::string& text) {
  const std::string cut = CutUtf8(text);
  return juce::String::fromUTF8(cut.data(), static_cast<int>(cut.size()));
}

// What a cell shows of a text: no more than fits any column.
juce::String CellText(const juce::String& text) { return text.substring(0, kMaxCellChars); }

}  // namespace

juce::String TypeText(const DatabaseRecord& record) {
  const int type = static_cast<int>(record.data_type());
  // A value lane is named by its additional type, so "Pitch Lane" reads "WSeq Pitch Lane". One
  // without an additional type falls through to the general display name.
  if (type == DataTypes::kValueLane && record.info().additional_type_size() > 0) {
    return "WSeq " + Utf8(record.info().additional_type(0));
  }
  const juce::String name = DataTypeDisplayName(type);
  // The multi-lane step sequence has no display name of its own.
  return name.isEmpty() ? juce::String("Unknown") : name;
}

bool IsNumericColumn(int column_id) {
  return column_id == Columns::kRowNumber || column_id == Columns::kIndexInCollection || column_id == Columns::kRowId;
}

juce::var CellValue(const DatabaseRecord* record, int row, int column_id) {
  // Answered before the record is looked at, so a row whose record has not arrived still shows its
  // number.
  if (column_id == Columns::kRowNumber) return row + 1;
  if (record == nullptr || record->id() == 0) return {};
  const UldaProtocolMessage::ObjectInfo& info = record->info();
  switch (column_id) {
    case Columns::kType: return CellText(TypeText(*record));
    // A UTF-8 character takes at most 4 bytes, so 4 * kMaxCellChars (1024) bytes hold at least the
    // 256 characters a cell can show. Cutting there first avoids converting up to 64 KB for each
    // cell drawn.
    case Columns::kCollection: return CellText(FilterToNameCharacterSet(CutUtf8(info.collection_name(), 4 * kMaxCellChars)));
    // Stored from 0 and shown from 1. The value is widened first, so the addition is done in 64
    // bits.
    case Columns::kIndexInCollection: return static_cast<juce::int64>(info.index_in_collection()) + 1;
    case Columns::kCategory:
      return info.instrument_main_category_size() > 0
                 ? CellText(Utf8(CutUtf8(info.instrument_main_category(0), 4 * kMaxCellChars)))
                 : juce::String();
    case Columns::kName: return CellText(FilterToNameCharacterSet(CutUtf8(info.name(), 4 * kMaxCellChars)));
    case Columns::kAuthor: return CellText(FilterToNameCharacterSet(CutUtf8(info.author(), 4 * kMaxCellChars)));
    case Columns::kNote: return CellText(FilterToNameCharacterSet(CutUtf8(info.note(), 4 * kMaxCellChars)));
    case Columns::kRowId: return static_cast<juce::int64>(record->id());
    case Columns::kWriteProtected: return info.write_protected() ? "x" : "";
    default: return {};
  }
}

// The order of the added keys is their priority. A descending click on the type column gives data
// type descending, additional type descending, then name ascending: the direction applies to the
// column's own keys, not to the tie-breaker.
DatabaseSortCondition MakeSortCondition(int column_id, bool forwards) {
  const auto order = forwards ? sdb::SortCondition::ORDER_ASCENDING : sdb::SortCondition::ORDER_DESCENDING;
  DatabaseSortCondition sort;
  auto* first = sort.add_sort_key_order();
  first->set_order(order);
  switch (column_id) {
    case Columns::kType: {
      first->set_key(sdb::SortCondition::KEY_DATA_TYPE);
      auto* second = sort.add_sort_key_order();
      second->set_key(sdb::SortCondition::KEY_ADDITIONAL_TYPE);
      second->set_order(order);
      break;
    }
    case Columns::kCollection:
    case Columns::kIndexInCollection: first->set_key(sdb::SortCondition::KEY_COLLECTION_AND_INDEX); break;
    case Columns::kCategory: first->set_key(sdb::SortCondition::KEY_INSTRUMENT_CATEGORY); break;
    case Columns::kName: first->set_key(sdb::SortCondition::KEY_NAME); break;
    case Columns::kAuthor: first->set_key(sdb::SortCondition::KEY_AUTHOR); break;
    case Columns::kWriteProtected: first->set_key(sdb::SortCondition::KEY_WRITE_PROTECTED); break;
    // Columns without a case, such as the row number, the note and the row id, sort by data type.
    default: first->set_key(sdb::SortCondition::KEY_DATA_TYPE); break;
  }
  if (column_id != Columns::kName) {
    auto* tie = sort.add_sort_key_order();
    tie->set_key(sdb::SortCondition::KEY_NAME);
    tie->set_order(sdb::SortCondition::ORDER_ASCENDING);
  }
  return sort;
}

namespace {

struct FilterButton {
  const char* label;
  int data_type;  // -1: several types
};
// The position is the button index used by FilterButtonLabel and TypeFilterForButton. The latter
// tests for 0 and 4 by number, so moving a row means changing those tests too. The types must
// match the numbers of the protocol's data types, as WithTypeFilter casts them straight to that
// enumeration.
constexpr FilterButton kFilterButtons[kNumFilterButtons] = {
    {"All Data", -1}, {"Performances", 5}, {"Programs", 4}, {"Wave Seqs", 9},
    {"WSeq Lanes", -1}, {"Scales", 8}, {"Set Lists", 16}};

}  // namespace

juce::String FilterButtonLabel(int index) {
  if (index < 0 || index >= kNumFilterButtons) return {};
  return kFilterButtons[index].label;
}

std::vector<int> TypeFilterForButton(int index) {
  const std::vector<int> lanes{DataTypes::kMasterLane, DataTypes::kTimingLane, DataTypes::kValueLane};
  // All Data is the three lane types plus every button that has a single type: 3 + 5 = 8 types. A
  // new single-type button is therefore included without a change here.
  if (index == 0) {
    std::vector<int> all = lanes;
    for (const FilterButton& button : kFilterButtons) {
      if (button.data_type != -1) all.push_back(button.data_type);
    }
    return all;
  }
  // Buttons 0 and 4 must be handled before the table lookup below, which would return their -1 as
  // if it were a data type.
  if (index == 4) return lanes;
  if (index < 0 || index >= kNumFilterButtons) return {};
  return {kFilterButtons[index].data_type};
}

// Works on its own copy of the condition, and leaves the keyword and other criteria as they were.
// An empty type list leaves the condition with no data types.
DatabaseSearchCondition WithTypeFilter(DatabaseSearchCondition condition, const std::vector<int>& types) {
  condition.clear_data_type();
  for (const int type : types) condition.add_data_type(static_cast<sdb::DataType>(type));
  if (std::find(types.begin(), types.end(), DataTypes::kValueLane) != types.end()) {
    const auto& excluded = condition.exclude_additional_type();
    // Looked up first, so that a condition passed through here again and again does not collect
    // duplicate exclusions.
    if (std::find(excluded.begin(), excluded.end(), kExcludedLaneType) == excluded.end()) {
      condition.add_exclude_additional_type(kExcludedLaneType);
    }
  }
  return condition;
}

DatabaseSearchCondition WithKeyword(DatabaseSearchCondition condition, const juce::String& keyword) {
  condition.set_keyword(keyword.toStdString());
  return condition;
}

juce::StringArray CategoryChoices(int data_type, const juce::String& type_text) {
  const juce::StringArray program{"Arpeggio",   "Bass",        "Bell/Mallet", "Brass",       "Drums",
                                  "Fast Synth", "Gtr/Plucked", "Just 4 Fun",  "Lead",        "Orchestral",
                                  "Pad",        "Percussion",  "Piano/Keys",  "Rhythm Hard", "Rhythm Soft",
                                  "SFX",        "Soundscape",  "Strings",     "Vocal/Airy",  "Woodwind"};
  switch (data_type) {
    case DataTypes::kProgram: return program;
    // Performances offer the program categories without "Drums": 19 of the 20.
    case DataTypes::kPerformance: {
      juce::StringArray performance = program;
      performance.removeString("Drums");
      return performance;
    }
    case DataTypes::kScale: return {"Western", "Eastern", "Modern"};
    case DataTypes::kWaveSequence:
    case DataTypes::kMasterLane:
    case DataTypes::kTimingLane: return {"Tempo", "Time"};
    case DataTypes::kEffect:
    case DataTypes::kSetList: return {"Factory", "User"};
    // The lane text must match exactly. An unlisted one gets no choices, and neither does the
    // "None" that LaneTypeText gives for a lane without a type.
    case DataTypes::kValueLane:
      if (type_text == "Sample Lane") return {"Acoustic", "Complex", "Drums", "Electric", "Percussion", "SFX", "Synth"};
      if (type_text == "Pitch Lane") return {"Simple", "Melodic", "Octaves", "Detune"};
      if (type_text == "Shape Lane" || type_text == "Gate Lane" || type_text == "Step Seq Lane") {
        return {"Simple", "Complex"};
      }
      return {};
    default: return {};
  }
}

juce::String LaneTypeText(const DatabaseRecord& record) {
  return record.info().additional_type_size() > 0 ? Utf8(record.info().additional_type(0)) : juce::String("None");
}

// Any whitespace restarts the count, so long text with ordinary blanks passes whole. With "ab "
// followed by 2000 letters, the run reaches 1025 at index 1027, and the first 1027 characters are
// returned: the prefix and 1024 letters. Everything after the cut is dropped, including later
// short words.
juce::String FieldText(const juce::String& text) {
  int run = 0;
  int index = 0;
  // Walks the character pointer instead of indexing the string, since looking up a position in a
  // UTF-8 string scans from its start each time.
  for (juce::String::CharPointerType p = text.getCharPointer(); !p.isEmpty(); ++p, ++index) {
    run = juce::CharacterFunctions::isWhitespace(*p) ? 0 : run + 1;
    if (run > kMaxFieldRunChars) return text.substring(0, index);
  }
  return text;
}

namespace {
// One body for both containers MergeRecords accepts; it needs nothing from them but iteration. No
// records give a default MergedMetadata.
template <typename Records>
MergedMetadata MergeAll(const Records& records) {
  MergedMetadata merged;
  // Fields longer than a component is given, in some record.
  bool name_over = false, author_over = false, collection_over = false, notes_over = false;
  bool first = true;
  // The first record sets the value and any different one replaces it with the placeholder. An
  // empty text counts as a value, so "Pad" and "" merge to the placeholder.
  auto merge = [&](juce::String& held, const juce::String& value) {
    if (first) {
      held = value;
    } else if (held != value) {
      held = kMultipleValues;
    }
  };
  for (const DatabaseRecord& record : records) {
    const UldaProtocolMessage::ObjectInfo& info = record.info();
    Poco::UUID uuid;
    UuidFromBytes(info.uuid(), &uuid);
    // Added whatever UuidFromBytes made of the bytes, so uuids has one entry per record, in the
    // same order.
    merged.uuids.push_back(uuid);
    const int type = static_cast<int>(record.data_type());
    const juce::String type_text = LaneTypeText(record);
    if (first) {
      merged.data_type = type;
      merged.type_text = type_text;
    } else if (type != merged.data_type || type_text != merged.type_text) {
      merged.multiple_types = true;
    }
    merge(merged.name, FilterToNameCharacterSet(info.name()));
    merge(merged.author, FilterToNameCharacterSet(info.author()));
    merge(merged.collection, FilterToNameCharacterSet(info.collection_name()));
    merge(merged.notes, FilterToNameCharacterSet(info.note()));
    merge(merged.category, info.instrument_main_category_size() > 0
                               ? FilterToNameCharacterSet(info.instrument_main_category(0))
                               : juce::String());
    if (info.write_protected()) merged.write_protected = true;
    // Measured on the raw bytes, because the merged text was already cut to kMaxTextBytes and no
    // longer shows that something was lost.
    name_over = name_over || info.name().size() > kMaxTextBytes;
    author_over = author_over || info.author().size() > kMaxTextBytes;
    collection_over = collection_over || info.collection_name().size() > kMaxTextBytes;
    notes_over = notes_over || info.note().size() > kMaxTextBytes;
    // Cleared only at the end of the pass, since every merge above relies on it to recognize the
    // first record.
    first = false;
  }
  // Runs after the merge, so records are compared by their filtered text and not by the shorter
  // shown form. The placeholder is left alone and never listed as cut, as it stands for no single
  // record's text.
  auto cut = [&](const char* field, juce::String& text, bool over) {
    if (text == kMultipleValues) return;
    const juce::String shown = FieldText(text);
    if (over || shown.length() != text.length()) merged.cut_fields.add(field);
    text = shown;
  };
  cut("Name", merged.name, name_over);
  cut("Author", merged.author, author_over);
  cut("Collection", merged.collection, collection_over);
  cut("Notes", merged.notes, notes_over);
  return merged;
}
}  // namespace

MergedMetadata MergeRecords(const std::vector<DatabaseRecord>& records) { return MergeAll(records); }

MergedMetadata MergeRecords(const google::protobuf::RepeatedPtrField<DatabaseRecord>& records) {
  return MergeAll(records);
}

std::vector<UldaProtocolMessage::ObjectInfo> ApplyMetadataEdit(const std::vector<DatabaseRecord>& records,
                                                                const MetadataEdit& edit,
                                                                const std::string& product_code) {
  // Checked on the text as typed, before the filter can change it. Writing a placeholder back
  // would replace the differing values of all the records with it.
  if (edit.text == kMultipleValues || edit.text == kMultipleTypes) return {};
  const std::string text = FilterToNameCharacterSet(edit.text).toStdString();
  const bool several = records.size() >= 2;
  std::vector<UldaProtocolMessage::ObjectInfo> infos;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Starts from a copy of the record's info, so the fields that are not edited go back with the
    // values they came with.
    UldaProtocolMessage::ObjectInfo info = records[i].info();
    if (edit.field == "Name") {
      // Numbered from 1 in record order: "Pad" for three records gives "Pad_1", "Pad_2" and
      // "Pad_3", while a single record gets plain "Pad".
      info.set_name(several ? text + "_" + std::to_string(i + 1) : text);
    } else if (edit.field == "Author") {
      info.set_author(text);
    } else if (edit.field == "Collection") {
      info.set_collection_name(text);
    } else if (edit.field == "Notes") {
      info.set_note(text);
    } else if (edit.field == "Category") {
      // The field is repeated, so it is emptied first: the edit replaces all earlier categories
      // with one.
      info.clear_instrument_main_category();
      info.add_instrument_main_category(text);
    } else {
      return {};
    }
    // Decided for each record, so in a mixed selection only the set lists get the product code.
    if (static_cast<int>(records[i].data_type()) == DataTypes::kSetList) info.set_product(product_code);
    infos.push_back(std::move(info));
  }
  return infos;
}

// A count of 0 gives the same text as one entry.
juce::String UpdateActionName(const juce::String& field, std::size_t num_entries) {
  return "Update " + field + (num_entries >= 2 ? "s" : "");
}

}  // namespace Vornalith
}  // namespace Oskavel
