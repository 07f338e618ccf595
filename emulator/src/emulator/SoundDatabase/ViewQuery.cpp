#include "emulator/SoundDatabase/ViewQuery.h"

#include <algorithm>
#include <cstdint>


namespace emulator {

namespace sdb = UldaProtocolMessage::SoundDatabase;
using UldaProtocolMessage::ObjectInfo;
using SearchCondition = sdb::SearchCondition;
using SortCondition = sdb::SortCondition;

namespace {

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// <0, 0, >0 without regard to ASCII case.
int CompareFolded(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Fold(a[i]));
    const auto y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsWithFolded(const std::string& text, const std::string& lowerNeedle, std::size_t at) {
  if (at + lowerNeedle.size() > text.size()) return false;
  for (std::size_t i = 0; i < lowerNeedle.size(); ++i) {
    if (Fold(text[at + i]) != lowerNeedle[i]) return false;
  }
  return true;
}

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

const std::string& FirstOf(const google::protobuf::RepeatedPtrField<std::string>& list) {
  static const std::string empty;
  return list.empty() ? empty : list.Get(0);
}

bool CompareInt(std::int64_t value, std::int64_t reference, int op) {
  switch (op) {
    case SearchCondition::INT_OPERATOR_EQUAL_TO: return value == reference;
    case SearchCondition::INT_OPERATOR_NOT_EQUAL_TO: return value != reference;
    case SearchCondition::INT_OPERATOR_GREATER_THAN: return value > reference;
    case SearchCondition::INT_OPERATOR_LESS_THAN: return value < reference;
    case SearchCondition::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO: return value >= reference;
    case SearchCondition::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO: return value <= reference;
    default: return false;
  }
}

bool Contains(const google::protobuf::RepeatedPtrField<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The texts of one column of a row, for the keyword.
template <typename F>
void ForEachColumnText(const SoundRow& row, int column, F f) {
  const ObjectInfo& info = row.info;
  auto each = [&](const google::protobuf::RepeatedPtrField<std::string>& list) {
    for (const auto& s : list) f(s);
  };
  switch (column) {
    case sdb::COLUMN_ID:  // no column named: the texts the browser shows
      f(info.name());
      f(info.author());
      f(info.collection_name());
      f(info.note());
      each(info.instrument_main_category());
      each(info.additional_type());
      break;
    case sdb::COLUMN_UUID: f(UuidText(info.uuid())); break;
    case sdb::COLUMN_DATA_TYPE: f(std::to_string(row.dataType)); break;
    case sdb::COLUMN_NAME: f(info.name()); break;
    case sdb::COLUMN_FILE_PATH: f(info.original_file_path()); break;
    case sdb::COLUMN_REFERENCE_UUID:
      for (const auto& u : info.reference_uuid()) f(UuidText(u));
      break;
    case sdb::COLUMN_GENRE: each(info.genre()); break;
    case sdb::COLUMN_INSTRUMENT_MAIN_CATEGORY: each(info.instrument_main_category()); break;
    case sdb::COLUMN_INSTRUMENT_SUB_CATEGORY: each(info.instrument_sub_category()); break;
    case sdb::COLUMN_AUTHOR: f(info.author()); break;
    case sdb::COLUMN_SONG_TITLE: each(info.song_title()); break;
    case sdb::COLUMN_SONG_ARTIST: each(info.song_artist()); break;
    case sdb::COLUMN_CREATED_DATE_TIME: f(std::to_string(info.created_unix_time())); break;
    case sdb::COLUMN_LAST_MODIFIED_DATE_TIME: f(std::to_string(info.last_modified_unix_time())); break;
    case sdb::COLUMN_LAST_ACCESSED_DATE_TIME: f(std::to_string(info.last_accessed_unix_time())); break;
    case sdb::COLUMN_TOTAL_PLAY_TIME: f(std::to_string(info.total_play_second())); break;
    case sdb::COLUMN_TAG: each(info.tag()); break;
    case sdb::COLUMN_RATING: f(std::to_string(info.rating())); break;
    case sdb::COLUMN_COLLECTION_NAME: f(info.collection_name()); break;
    case sdb::COLUMN_INDEX_IN_COLLECTION: f(std::to_string(info.index_in_collection())); break;
    case sdb::COLUMN_PCM_MEMORY_SIZE: f(std::to_string(info.pcm_memory_size())); break;
    case sdb::COLUMN_SYSTEM_MEMORY_SIZE: f(std::to_string(info.system_memory_size())); break;
    case sdb::COLUMN_COLOR: f(std::to_string(info.color_ahsv())); break;
    case sdb::COLUMN_NOTE: f(info.note()); break;
    case sdb::COLUMN_IS_IN_PROGRAM_BANK: f(info.is_in_program_bank() ? "1" : "0"); break;
    case sdb::COLUMN_BANK_AND_PROGRAM: f(std::to_string(info.bank_and_program())); break;
    case sdb::COLUMN_PRODUCT: f(info.product()); break;
    case sdb::COLUMN_ADDITIONAL_TYPE: each(info.additional_type()); break;
    case sdb::COLUMN_WRITE_PROTECTED: f(info.write_protected() ? "1" : "0"); break;
    default: break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

RowFilter::RowFilter(const SearchCondition& condition) : condition_(condition) {
  keyword_ = condition.keyword();
  for (char& c : keyword_) c = Fold(c);
}

bool RowFilter::Matches(const SoundRow& row) const {
  const SearchCondition& c = condition_;
  const ObjectInfo& info = row.info;
  if (c.data_type_size() > 0 &&
      std::find(c.data_type().begin(), c.data_type().end(), static_cast<int>(row.dataType)) == c.data_type().end()) {
    return false;
  }
  for (const auto& excluded : c.exclude_additional_type()) {
    if (Contains(info.additional_type(), excluded)) return false;
  }
  if (c.additional_type_size() > 0 &&
      std::none_of(c.additional_type().begin(), c.additional_type().end(),
                   [&](const std::string& t) { return Contains(info.additional_type(), t); })) {
    return false;
  }
  if (!c.genre().empty() && !Contains(info.genre(), c.genre())) return false;
  if (c.has_instrument()) {
    const auto& wanted = c.instrument();
    if (!wanted.main_category().empty() && !Contains(info.instrument_main_category(), wanted.main_category())) {
      return false;
    }
    if (!wanted.sub_category().empty() && !Contains(info.instrument_sub_category(), wanted.sub_category())) {
      return false;
    }
  }
  // Every tag group needs one of its tags.
  for (const auto& group : c.tag_group()) {
    if (group.tag_size() > 0 && std::none_of(group.tag().begin(), group.tag().end(),
                                             [&](const std::string& t) { return Contains(info.tag(), t); })) {
      return false;
    }
  }
  if (c.color_size() > 0 && std::find(c.color().begin(), c.color().end(), info.color_ahsv()) == c.color().end()) {
    return false;
  }
  if (c.collection_name_size() > 0 && !Contains(c.collection_name(), info.collection_name())) return false;
  if (c.has_rating() && !CompareInt(info.rating(), c.rating().rating(), c.rating().comparison_operator())) {
    return false;
  }
  if (!c.product().empty() && info.product() != c.product()) return false;
  if (c.has_write_protected() && !CompareInt(info.write_protected() ? 1 : 0, c.write_protected().write_protected() ? 1 : 0,
                                             c.write_protected().comparison_operator())) {
    return false;
  }
  return keyword_.empty() || KeywordMatches(row);
}

bool RowFilter::KeywordMatches(const SoundRow& row) const {
  bool found = false;
  ForEachColumnText(row, condition_.column_to_search(), [&](const std::string& text) {
    if (!found && TextMatches(text)) found = true;
  });
  return found;
}

bool RowFilter::TextMatches(const std::string& text) const {
  if (keyword_.size() > text.size()) return false;
  switch (condition_.keyword_search_option()) {
    case SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH:
      return StartsWithFolded(text, keyword_, 0);
    case SearchCondition::KEYWORD_SEARCH_OPTION_ENDS_WITH:
      return StartsWithFolded(text, keyword_, text.size() - keyword_.size());
    default:
      for (std::size_t at = 0; at + keyword_.size() <= text.size(); ++at) {
        if (StartsWithFolded(text, keyword_, at)) return true;
      }
      return false;
  }
}

// ---------------------------------------------------------------------------

RowOrder::RowOrder(const SortCondition& condition) {
  for (const auto& element : condition.sort_key_order()) {
    keys_.push_back(Key{element.key(), element.order() == SortCondition::ORDER_DESCENDING});
  }
}

int RowOrder::Compare(const SoundRow& a, const SoundRow& b) const {
  const ObjectInfo& x = a.info;
  const ObjectInfo& y = b.info;
  for (const Key& key : keys_) {
    int c = 0;
    switch (key.key) {
      case SortCondition::KEY_DATA_TYPE: c = CompareNumbers<int>(a.dataType, b.dataType); break;
      case SortCondition::KEY_NAME: c = CompareFolded(x.name(), y.name()); break;
      case SortCondition::KEY_INSTRUMENT_CATEGORY:
        c = CompareFolded(FirstOf(x.instrument_main_category()), FirstOf(y.instrument_main_category()));
        if (c == 0) c = CompareFolded(FirstOf(x.instrument_sub_category()), FirstOf(y.instrument_sub_category()));
        break;
      case SortCondition::KEY_AUTHOR: c = CompareFolded(x.author(), y.author()); break;
      case SortCondition::KEY_SONG_TITLE: c = CompareFolded(FirstOf(x.song_title()), FirstOf(y.song_title())); break;
      case SortCondition::KEY_SONG_ARTIST: c = CompareFolded(FirstOf(x.song_artist()), FirstOf(y.song_artist())); break;
      case SortCondition::KEY_CREATED_TIME: c = CompareNumbers(x.created_unix_time(), y.created_unix_time()); break;
      case SortCondition::KEY_LAST_MODIFIED_TIME:
        c = CompareNumbers(x.last_modified_unix_time(), y.last_modified_unix_time());
        break;
      case SortCondition::KEY_LAST_ACCESSED_TIME:
        c = CompareNumbers(x.last_accessed_unix_time(), y.last_accessed_unix_time());
        break;
      case SortCondition::KEY_TOTAL_PLAY_TIME: c = CompareNumbers(x.total_play_second(), y.total_play_second()); break;
      case SortCondition::KEY_RATING: c = CompareNumbers(x.rating(), y.rating()); break;
      case SortCondition::KEY_COLLECTION_AND_INDEX:
        c = CompareFolded(x.collection_name(), y.collection_name());
        if (c == 0) c = CompareNumbers(x.index_in_collection(), y.index_in_collection());
        break;
      case SortCondition::KEY_COLOR: c = CompareNumbers(x.color_ahsv(), y.color_ahsv()); break;
      case SortCondition::KEY_BANK_AND_PROGRAM: c = CompareNumbers(x.bank_and_program(), y.bank_and_program()); break;
      case SortCondition::KEY_PRODUCT: c = CompareFolded(x.product(), y.product()); break;
      case SortCondition::KEY_ADDITIONAL_TYPE:
        c = CompareFolded(FirstOf(x.additional_type()), FirstOf(y.additional_type()));
        break;
      case SortCondition::KEY_WRITE_PROTECTED:
        c = CompareNumbers<int>(x.write_protected(), y.write_protected());
        break;
      default: break;  // a key this instrument cannot sort by orders nothing
    }
    if (c != 0) return key.descending ? -c : c;
  }
  return 0;
}

bool RowOrder::Less(const SoundRow& a, const SoundRow& b) const {
  const int c = Compare(a, b);
  return c != 0 ? c < 0 : a.rowId < b.rowId;
}

// ---------------------------------------------------------------------------

void FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                const ReferenceResolver& references, sdb::Record* record) {
  record->Clear();
  record->set_id(row.rowId);
  if (columns.empty()) {
    record->set_data_type(row.dataType);
    *record->mutable_info() = row.info;
    if (references) references(row, record->mutable_reference_id());
    return;
  }
  const ObjectInfo& from = row.info;
  ObjectInfo* to = record->mutable_info();
  for (int column : columns) {
    switch (column) {
      case sdb::COLUMN_ID: break;
      case sdb::COLUMN_UUID: to->set_uuid(from.uuid()); break;
      case sdb::COLUMN_DATA_TYPE: record->set_data_type(row.dataType); break;
      case sdb::COLUMN_NAME: to->set_name(from.name()); break;
      case sdb::COLUMN_FILE_PATH: to->set_original_file_path(from.original_file_path()); break;
      case sdb::COLUMN_REFERENCE_UUID:
        *to->mutable_reference_uuid() = from.reference_uuid();
        record->clear_reference_id();
        if (references) references(row, record->mutable_reference_id());
        break;
      case sdb::COLUMN_GENRE: *to->mutable_genre() = from.genre(); break;
      case sdb::COLUMN_INSTRUMENT_MAIN_CATEGORY:
        *to->mutable_instrument_main_category() = from.instrument_main_category();
        break;
      case sdb::COLUMN_INSTRUMENT_SUB_CATEGORY:
        *to->mutable_instrument_sub_category() = from.instrument_sub_category();
        break;
      case sdb::COLUMN_AUTHOR: to->set_author(from.author()); break;
      case sdb::COLUMN_SONG_TITLE: *to->mutable_song_title() = from.song_title(); break;
      case sdb::COLUMN_SONG_ARTIST: *to->mutable_song_artist() = from.song_artist(); break;
      case sdb::COLUMN_CREATED_DATE_TIME: to->set_created_unix_time(from.created_unix_time()); break;
      case sdb::COLUMN_LAST_MODIFIED_DATE_TIME: to->set_last_modified_unix_time(from.last_modified_unix_time()); break;
      case sdb::COLUMN_LAST_ACCESSED_DATE_TIME: to->set_last_accessed_unix_time(from.last_accessed_unix_time()); break;
      case sdb::COLUMN_TOTAL_PLAY_TIME: to->set_total_play_second(from.total_play_second()); break;
      case sdb::COLUMN_TAG: *to->mutable_tag() = from.tag(); break;
      case sdb::COLUMN_RATING: to->set_rating(from.rating()); break;
      case sdb::COLUMN_COLLECTION_NAME: to->set_collection_name(from.collection_name()); break;
      case sdb::COLUMN_INDEX_IN_COLLECTION: to->set_index_in_collection(from.index_in_collection()); break;
      case sdb::COLUMN_PCM_MEMORY_SIZE: to->set_pcm_memory_size(from.pcm_memory_size()); break;
      case sdb::COLUMN_SYSTEM_MEMORY_SIZE: to->set_system_memory_size(from.system_memory_size()); break;
      case sdb::COLUMN_COLOR: to->set_color_ahsv(from.color_ahsv()); break;
      case sdb::COLUMN_NOTE: to->set_note(from.note()); break;
      case sdb::COLUMN_IS_IN_PROGRAM_BANK: to->set_is_in_program_bank(from.is_in_program_bank()); break;
      case sdb::COLUMN_BANK_AND_PROGRAM: to->set_bank_and_program(from.bank_and_program()); break;
      case sdb::COLUMN_PRODUCT: to->set_product(from.product()); break;
      case sdb::COLUMN_ADDITIONAL_TYPE: *to->mutable_additional_type() = from.additional_type(); break;
      case sdb::COLUMN_WRITE_PROTECTED: to->set_write_protected(from.write_protected()); break;
      default: break;  // columns this instrument does not know carry nothing
    }
  }
}

}  // namespace emulator
