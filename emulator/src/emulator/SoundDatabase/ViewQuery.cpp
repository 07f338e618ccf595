/*
 * Compiles a search and a sort condition into SELECT statements over the sound table, with a list
 * of binders that later fill in the values. Conditions that have table columns become WHERE terms;
 * if one part has none, a single SQL function parses the row's metadata and hands it to a
 * RowFilter that tests the whole condition. The two routes have to give the same answer for the
 * same row. The functions must be registered on a connection before the statements are prepared
 * there, then Bind runs, and while rows are stepped KeyOf turns the sort columns into a byte key.
 * The statements hold pointers into the query, so it has to outlive their use.
 */
#include "emulator/SoundDatabase/ViewQuery.h"

#include <algorithm>
#include <cstdint>

#include <sqlite3.h>

#include "emulator/SoundDatabase/Sqlite.h"

namespace emulator {

namespace sdb = UldaProtocolMessage::SoundDatabase;
using UldaProtocolMessage::ObjectInfo;
using SearchCondition = sdb::SearchCondition;
using SortCondition = sdb::SortCondition;

namespace {

// Pointer types of the functions' bound parameters.
constexpr char kKeywordPointer[] = "vornalith-keyword";
// sqlite3_value_pointer gives null unless its type string equals the one used at binding. The
// casts in the functions below rest on that, so binder and function must name the same constant.
constexpr char kFilterPointer[] = "vornalith-filter";

// Counterpart of SqlOperator for RowFilter; a change to one needs the same change in the other, or
// a search would list different rows once a genre or tag is added to it. An unknown operator is
// false for all values.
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

// The SQL form of CompareInt's operators; an unknown one matches nothing.
const char* SqlOperator(int op) {
  // The caller has to test for null before building text from it; the ViewQuery constructor then
  // uses the constant term 0, which makes the whole ANDed WHERE clause false.
  switch (op) {
    case SearchCondition::INT_OPERATOR_EQUAL_TO: return "=";
    case SearchCondition::INT_OPERATOR_NOT_EQUAL_TO: return "<>";
    case SearchCondition::INT_OPERATOR_GREATER_THAN: return ">";
    case SearchCondition::INT_OPERATOR_LESS_THAN: return "<";
    case SearchCondition::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO: return ">=";
    case SearchCondition::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO: return "<=";
    default: return nullptr;
  }
}

// Compares whole strings byte for byte, so case matters and a part of an entry does not count.
bool Contains(const google::protobuf::RepeatedPtrField<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The texts of one column of a row, for the keyword.
template <typename F>
void ForEachColumnText(const SoundRow& row, int column, F f) {
  // Calls f for all texts of the column with no way to stop early; a caller that has its answer
  // must ignore the rest. Several texts are temporaries, so f must not keep a reference to its
  // argument.
  const ObjectInfo& info = row.info;
  auto each = [&](const google::protobuf::RepeatedPtrField<std::string>& list) {
    for (const auto& s : list) f(s);
  };
  switch (column) {
    // The same six texts are listed in the SQL built for a keyword without a column in the
    // ViewQuery constructor. Both lists must change together, because the other conditions of the
    // search decide which of them is used.
    case sdb::COLUMN_ID:  // no column named: the texts the browser shows
      f(info.name());
      f(info.author());
      f(info.collection_name());
      f(info.note());
      each(info.instrument_main_category());
      each(info.additional_type());
      break;
    case sdb::COLUMN_UUID: f(UuidText(info.uuid())); break;
    case sdb::COLUMN_DATA_TYPE: f(std::to_string(row.data_type)); break;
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
    // An unknown column yields no text, so a keyword aimed at it finds nothing and the row is
    // rejected.
    default: break;
  }
}


// The bytes are fetched before their count, as SQLite advises, since fetching may convert the
// value. NULL and zero-length values both come out as an empty view. The view points into SQLite's
// memory and must not be kept beyond the function call.
std::string_view ValueText(sqlite3_value* value) {
  const auto* text = static_cast<const char*>(sqlite3_value_blob(value));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// vn_match(text, keyword): the keyword matches the text.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** args) {
  // A missing or wrongly typed pointer gives null and counts as no match instead of raising an SQL
  // error.
  const auto* keyword = static_cast<const KeywordMatcher*>(sqlite3_value_pointer(args[1], kKeywordPointer));
  sqlite3_result_int(context, keyword && keyword->Matches(ValueText(args[0])) ? 1 : 0);
}

// vn_match_list(list, keyword): the keyword matches an entry of the list.
void MatchListFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* keyword = static_cast<const KeywordMatcher*>(sqlite3_value_pointer(args[1], kKeywordPointer));
  // Entries are matched one at a time, so a keyword can neither match across two neighbouring
  // entries nor hit the length bytes between them.
  const bool found = keyword && AnyTextListEntry(ValueText(args[0]), [&](std::string_view entry) {
                       return keyword->Matches(entry);
                     });
  sqlite3_result_int(context, found ? 1 : 0);
}

// vn_has(list, text): the list holds the text.
void HasFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const std::string_view wanted = ValueText(args[1]);
  // The result depends on nothing but the two argument texts, which is what allows this function
  // to be registered as deterministic.
  const bool found = AnyTextListEntry(ValueText(args[0]), [&](std::string_view entry) { return entry == wanted; });
  sqlite3_result_int(context, found ? 1 : 0);
}

// vn_row_matches(data_type, info, filter): the whole condition on the row's metadata.
void RowMatchesFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* filter = static_cast<const RowFilter*>(sqlite3_value_pointer(args[2], kFilterPointer));
  // Only the data type and the metadata are filled in, so RowFilter::Matches must not come to
  // depend on other fields of the row, such as row_id.
  SoundRow row;
  row.data_type = static_cast<DataType>(sqlite3_value_int(args[0]));
  const std::string_view info = ValueText(args[1]);
  // The metadata is parsed anew for each row the function is called on, which makes this the
  // costly route. A row whose metadata does not parse is left out of the view.
  const bool parsed = row.info.ParseFromArray(info.data(), static_cast<int>(info.size()));
  sqlite3_result_int(context, filter && parsed && filter->Matches(row) ? 1 : 0);
}

// The most significant byte goes first, so memcmp orders the results as unsigned numbers.
// Inverting all bits reverses that order for descending columns: 258 ends in 01 02, inverted in FE
// FD, with the six bytes before them 00 or FF.
void AppendBigEndian(std::string* out, std::uint64_t value, bool invert) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<unsigned char>((value >> (8 * (7 - i))) & 0xff);
    bytes[i] = static_cast<char>(invert ? ~byte : byte);
  }
  out->append(bytes, 8);
}

// Bytes that order as the text does (shorter first on a common prefix):
// 00 and 01 escaped behind 01, 00 at the end.
void AppendOrderedText(std::string* out, std::string_view text, bool invert) {
  // The string may already hold the bytes of earlier sort columns; the start is remembered so that
  // inversion touches this text alone.
  const std::size_t start = out->size();
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes above 1 are copied in runs, with `from` at the first byte not yet copied. 00 becomes
    // 01 01 and 01 becomes 01 02, which keeps their order and stays below 02. The text 61 00 62 is
    // written as 61 01 01 62 00.
    if (byte > 1) continue;
    out->append(text.data() + from, i - from);
    out->push_back(1);
    out->push_back(static_cast<char>(byte + 1));
    from = i + 1;
  }
  out->append(text.data() + from, text.size() - from);
  // The end mark is lower than anything that can follow in a longer text: "ab" gives 61 62 00 and
  // "abc" gives 61 62 63 00, so "ab" sorts first. It also keeps the next column's bytes from being
  // compared with this text.
  out->push_back(0);
  // The end mark is inverted too, which puts the shorter text last: "ab" becomes 9E 9D FF and
  // "abc" 9E 9D 9C FF, and FF is above 9C.
  if (invert) {
    for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string EncodeTextList(const google::protobuf::RepeatedPtrField<std::string>& list) {
  std::string out;
  for (const auto& entry : list) {
    std::uint64_t size = entry.size();
    // Seven bits per byte, lowest first, with the top bit set while more follow: a length of 300
    // is written as AC 02. The loop runs at least once, so an empty entry still leaves a single 00
    // and is not lost.
    do {
      auto byte = static_cast<unsigned char>(size & 0x7f);
      size >>= 7;
      if (size) byte |= 0x80;
      out.push_back(static_cast<char>(byte));
    } while (size);
    out += entry;
  }
  return out;
}

// Reads what EncodeTextList writes. The views passed to f point into `encoded`. Damaged data ends
// the walk with false, though f has by then seen the entries before the damage.
bool AnyTextListEntry(std::string_view encoded, const std::function<bool(std::string_view)>& f) {
  std::size_t at = 0;
  while (at < encoded.size()) {
    std::uint64_t size = 0;
    int shift = 0;
    for (;;) {
      // Checked before each length byte: the data must not end inside a length, and a length has
      // at most nine bytes (shifts 0 to 56), so the shift stays below the 64 bits of the type.
      if (at >= encoded.size() || shift > 56) return false;
      const auto byte = static_cast<unsigned char>(encoded[at++]);
      size |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) break;
    }
    // Compared with the bytes left rather than by adding to `at`, since a huge length could make
    // the sum wrap around and pass.
    if (size > encoded.size() - at) return false;
    if (f(encoded.substr(at, size))) return true;
    at += size;
  }
  return false;
}

bool RegisterViewFunctions(SqliteConnection& connection) {
  sqlite3* db = connection.Handle();
  // Stops at the first failure and returns false, leaving the functions registered so far in
  // place. Names and argument counts must agree with the SQL text the ViewQuery constructor
  // builds, or preparing its statements fails.
  return db && sqlite3_create_function_v2(db, "vn_match", 2, SQLITE_UTF8, nullptr, MatchFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "vn_match_list", 2, SQLITE_UTF8, nullptr, MatchListFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "vn_has", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, HasFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "vn_row_matches", 3, SQLITE_UTF8, nullptr, RowMatchesFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---------------------------------------------------------------------------

RowFilter::RowFilter(const SearchCondition& condition)
    : condition_(condition), keyword_(condition.keyword(), condition.keyword_search_option()) {}

// All conditions must hold, and an empty list or text sets no condition. The tests mirror the SQL
// terms of the ViewQuery constructor, so a condition added here needs its term or a place in
// needs_metadata there.
bool RowFilter::Matches(const SoundRow& row) const {
  const SearchCondition& c = condition_;
  const ObjectInfo& info = row.info;
  if (c.data_type_size() > 0 &&
      std::find(c.data_type().begin(), c.data_type().end(), static_cast<int>(row.data_type)) == c.data_type().end()) {
    return false;
  }
  // One excluded type is enough to reject the row, even if it also carries a wanted one.
  for (const auto& excluded : c.exclude_additional_type()) {
    if (Contains(info.additional_type(), excluded)) return false;
  }
  if (c.additional_type_size() > 0 &&
      std::none_of(c.additional_type().begin(), c.additional_type().end(),
                   [&](const std::string& t) { return Contains(info.additional_type(), t); })) {
    return false;
  }
  if (!c.genre().empty() && !Contains(info.genre(), c.genre())) return false;
  // Main and sub category are looked up independently; the match in one list need not stand at the
  // same position as the match in the other.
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
    // With the groups {A, B} and {C}, a row tagged A and C passes while one tagged A and B fails.
    // A group without tags is skipped instead of rejecting all rows.
    if (group.tag_size() > 0 && std::none_of(group.tag().begin(), group.tag().end(),
                                             [&](const std::string& t) { return Contains(info.tag(), t); })) {
      return false;
    }
  }
  if (c.color_size() > 0 && std::find(c.color().begin(), c.color().end(), info.color_ahsv()) == c.color().end()) {
    return false;
  }
  // The roles are swapped here: the list comes from the condition and the single value from the
  // row.
  if (c.collection_name_size() > 0 && !Contains(c.collection_name(), info.collection_name())) return false;
  if (c.has_rating() && !CompareInt(info.rating(), c.rating().rating(), c.rating().comparison_operator())) {
    return false;
  }
  if (!c.product().empty() && info.product() != c.product()) return false;
  // The flags are compared as 1 and 0, so the ordering operators work too: greater than false
  // accepts just the protected rows, as 1 > 0.
  if (c.has_write_protected() && !CompareInt(info.write_protected() ? 1 : 0, c.write_protected().write_protected() ? 1 : 0,
                                             c.write_protected().comparison_operator())) {
    return false;
  }
  // The keyword comes last, so its texts are gathered only for rows that passed all the other
  // tests.
  return keyword_.Empty() || KeywordMatches(row);
}

bool RowFilter::KeywordMatches(const SoundRow& row) const {
  bool found = false;
  ForEachColumnText(row, condition_.column_to_search(), [&](const std::string& text) {
    // ForEachColumnText cannot be stopped, so the flag spares the remaining texts the matching.
    if (!found && keyword_.Matches(text)) found = true;
  });
  return found;
}

// ---------------------------------------------------------------------------

ViewQuery::ViewQuery(const SearchCondition& search, const SortCondition& sort) {
  // Sort columns, most significant first; a key this instrument cannot sort
  // by orders nothing.
  for (const auto& element : sort.sort_key_order()) {
    // Any order value other than descending counts as ascending.
    const bool descending = element.order() == SortCondition::ORDER_DESCENDING;
    // The column name is stored as a bare pointer and later pasted into the SQL, so it must be a
    // string literal and never text from the request. The text flag decides whether KeyOf reads
    // the column as bytes or as an integer and has to suit the column's content.
    auto add = [&](const char* column, bool text) { sort_.push_back(SortColumn{column, text, descending}); };
    switch (element.key()) {
      case SortCondition::KEY_DATA_TYPE: add("data_type", false); break;
      case SortCondition::KEY_NAME: add("name_key", true); break;
      case SortCondition::KEY_INSTRUMENT_CATEGORY:
        // One sort key gives two columns in the same direction: the sub category decides between
        // rows with equal main categories.
        add("category_key", true);
        add("sub_category_key", true);
        break;
      case SortCondition::KEY_AUTHOR: add("author_key", true); break;
      case SortCondition::KEY_SONG_TITLE: add("song_title_key", true); break;
      case SortCondition::KEY_SONG_ARTIST: add("song_artist_key", true); break;
      case SortCondition::KEY_CREATED_TIME: add("created", false); break;
      case SortCondition::KEY_LAST_MODIFIED_TIME: add("modified", false); break;
      case SortCondition::KEY_LAST_ACCESSED_TIME: add("accessed", false); break;
      case SortCondition::KEY_TOTAL_PLAY_TIME: add("play_time", false); break;
      case SortCondition::KEY_RATING: add("rating", false); break;
      case SortCondition::KEY_COLLECTION_AND_INDEX:
        add("collection_key", true);
        add("index_in_collection", false);
        break;
      case SortCondition::KEY_COLOR: add("color", false); break;
      case SortCondition::KEY_BANK_AND_PROGRAM: add("bank_and_program", false); break;
      case SortCondition::KEY_PRODUCT: add("product_key", true); break;
      case SortCondition::KEY_ADDITIONAL_TYPE: add("additional_key", true); break;
      case SortCondition::KEY_WRITE_PROTECTED: add("write_protected", false); break;
      default: break;
    }
  }

  // The filter. Parameters count from ?2 (?1 is the row id of SelectOneSql).
  std::vector<std::string> terms;
  int next = 2;
  // Takes the next number, stores a binder for it and returns its SQL form, so text and binding
  // cannot drift apart. Binders run after the constructor has returned, so the functions passed in
  // must capture by value, not by reference.
  auto parameter = [&](std::function<void(SqliteStatement&, int)> bind) {
    const int index = next++;
    binders_.push_back([bind, index](SqliteStatement& statement) { bind(statement, index); });
    return "?" + std::to_string(index);
  };
  // Sorted and without duplicates, the values 3, 1, 3 for data_type give "data_type IN (?2,?3)"
  // bound to 1 and 3. Callers check first that the list is not empty.
  auto int_list = [&](const char* column, std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::string term = std::string(column) + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) term += ",";
      const std::int64_t value = values[i];
      term += parameter([value](SqliteStatement& s, int at) { s.BindInt(at, value); });
    }
    terms.push_back(term + ")");
  };
  auto text_parameter = [&](const std::string& text) {
    return parameter([text](SqliteStatement& s, int at) { s.BindText(at, text); });
  };

  // This term is added on both routes, although RowFilter tests the data type as well.
  if (search.data_type_size() > 0) {
    int_list("data_type", std::vector<std::int64_t>(search.data_type().begin(), search.data_type().end()));
  }
  const int column = search.column_to_search();
  // These are the columns the keyword switch further down can search in SQL. A column added here
  // without a case there would fall into the default and search the browser's texts instead; one
  // left out is still searched, through RowFilter.
  const bool keyword_in_columns =
      search.keyword().empty() || column == sdb::COLUMN_ID || column == sdb::COLUMN_NAME ||
      column == sdb::COLUMN_AUTHOR || column == sdb::COLUMN_COLLECTION_NAME || column == sdb::COLUMN_NOTE ||
      column == sdb::COLUMN_PRODUCT;
  const bool needs_metadata = !search.genre().empty() || search.has_instrument() || search.tag_group_size() > 0 ||
                              !keyword_in_columns;
  if (needs_metadata) {
    // Conditions without columns: the whole condition on each row's metadata.
    filter_ = std::make_unique<RowFilter>(search);
    // The binder keeps a raw pointer to the object owned by filter_. It stays valid because the
    // filter is not replaced after construction and the query cannot be copied.
    const RowFilter* filter = filter_.get();
    terms.push_back("vn_row_matches(data_type, info, " +
                    parameter([filter](SqliteStatement& s, int at) {
                      // The cast only fits the binding's parameter type; RowMatchesFunction reads
                      // the filter back as const.
                      s.BindPointer(at, const_cast<RowFilter*>(filter), kFilterPointer);
                    }) +
                    ")");
  } else {
    for (const auto& excluded : search.exclude_additional_type()) {
      terms.push_back("NOT vn_has(additional_types, " + text_parameter(excluded) + ")");
    }
    if (search.additional_type_size() > 0) {
      // The alternatives are wrapped in parentheses, because AND binds tighter than OR and the
      // terms are later joined with AND: "(vn_has(additional_types, ?2) OR
      // vn_has(additional_types, ?3))".
      std::string any;
      for (const auto& wanted : search.additional_type()) {
        any += (any.empty() ? "(" : " OR ") + std::string("vn_has(additional_types, ") + text_parameter(wanted) + ")";
      }
      terms.push_back(any + ")");
    }
    if (search.color_size() > 0) {
      int_list("color", std::vector<std::int64_t>(search.color().begin(), search.color().end()));
    }
    if (search.collection_name_size() > 0) {
      std::string term = "collection_name IN (";
      for (int i = 0; i < search.collection_name_size(); ++i) {
        term += (i ? "," : "") + text_parameter(search.collection_name(i));
      }
      terms.push_back(term + ")");
    }
    if (search.has_rating()) {
      const char* op = SqlOperator(search.rating().comparison_operator());
      const std::int64_t value = search.rating().rating();
      // The parameter is created only when the operator is known, so the constant 0 neither uses
      // up a number nor leaves a binder without a place in the SQL.
      terms.push_back(op ? "rating " + std::string(op) + " " +
                               parameter([value](SqliteStatement& s, int at) { s.BindInt(at, value); })
                         : std::string("0"));
    }
    if (!search.product().empty()) terms.push_back("product = " + text_parameter(search.product()));
    if (search.has_write_protected()) {
      const char* op = SqlOperator(search.write_protected().comparison_operator());
      const std::int64_t value = search.write_protected().write_protected() ? 1 : 0;
      terms.push_back(op ? "write_protected " + std::string(op) + " " +
                               parameter([value](SqliteStatement& s, int at) { s.BindInt(at, value); })
                         : std::string("0"));
    }
    if (!search.keyword().empty()) {
      keyword_ = std::make_unique<KeywordMatcher>(search.keyword(), search.keyword_search_option());
      const KeywordMatcher* keyword = keyword_.get();
      // One numbered parameter serves all the calls below; as ?N may occur repeatedly in a
      // statement, the matcher is bound once even when six texts are searched.
      const std::string k = parameter([keyword](SqliteStatement& s, int at) {
        s.BindPointer(at, const_cast<KeywordMatcher*>(keyword), kKeywordPointer);
      });
      auto match = [&](const char* c) { return "vn_match(" + std::string(c) + ", " + k + ")"; };
      switch (column) {
        case sdb::COLUMN_NAME: terms.push_back(match("name")); break;
        case sdb::COLUMN_AUTHOR: terms.push_back(match("author")); break;
        case sdb::COLUMN_COLLECTION_NAME: terms.push_back(match("collection_name")); break;
        case sdb::COLUMN_NOTE: terms.push_back(match("note")); break;
        case sdb::COLUMN_PRODUCT: terms.push_back(match("product")); break;
        // keyword_in_columns lets no other column get here. The two encoded list columns need
        // vn_match_list, and the outer parentheses keep the ORs together among the ANDed terms.
        default:  // COLUMN_ID: the texts the browser shows
          terms.push_back("(" + match("name") + " OR " + match("author") + " OR " + match("collection_name") +
                          " OR " + match("note") + " OR vn_match_list(main_categories, " + k +
                          ") OR vn_match_list(additional_types, " + k + "))");
          break;
      }
    }
  }

  std::string where;
  for (const auto& term : terms) where += (where.empty() ? "" : " AND ") + term;
  // True as soon as there is a term, even if that term happens to exclude no row.
  filtered_ = !where.empty();
  // The row id is result column 0, which puts sort_[i] at column i + 1; KeyOf relies on this
  // layout in all the SELECTs.
  std::string columns = "row_id";
  std::string order;
  for (const auto& s : sort_) {
    columns += std::string(", ") + s.column;
    order += std::string(s.column) + (s.descending ? " DESC, " : ", ");
  }
  // The row id closes the order, always ascending, so rows with equal sort columns have a fixed
  // place. Sorting by name downwards gives "ORDER BY name_key DESC, row_id".
  select_all_ = "SELECT " + columns + " FROM sound" + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " +
                order + "row_id";
  // The row id takes ?1, which the condition's parameters left free, so the same Bind serves this
  // statement and the others.
  select_one_ = "SELECT " + columns + " FROM sound WHERE row_id = ?1" + (where.empty() ? "" : " AND " + where);
  columns_ = columns;
  where_ = where;
  order_ = order + "row_id";
  // The first number after the condition's parameters; the lower range bound uses it and the upper
  // one the number after it.
  range_parameter_ = next;
}

std::string ViewQuery::SelectRangeSql(bool lower, bool upper) const {
  std::string where = where_;
  const std::string column = RangeColumn();
  // The lower bound is inclusive and the upper exclusive, so a row whose value equals the border
  // between two neighbouring parts falls into just one of them. The upper bound keeps its own
  // number even when no lower one is asked for.
  if (lower) where += (where.empty() ? "" : " AND ") + column + " >= ?" + std::to_string(range_parameter_);
  if (upper) where += (where.empty() ? "" : " AND ") + column + " < ?" + std::to_string(range_parameter_ + 1);
  return "SELECT " + columns_ + " FROM sound" + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + order_;
}

void ViewQuery::Bind(SqliteStatement& statement) const {
  // Row id and range bounds are left to the caller. The statement must come from this query's SQL,
  // as the numbers mean nothing to another.
  for (const auto& bind : binders_) bind(statement);
}

std::string ViewQuery::KeyOf(const SqliteStatement& statement, std::int64_t tie) const {
  // Reserves 8 bytes for the tie and for each number, and length plus end mark for each text: a
  // number and "abc" make 8 + 8 + 4 = 20. Escaped bytes need more, and the string then simply
  // grows.
  std::size_t size = 8;
  for (std::size_t i = 0; i < sort_.size(); ++i) {
    size += sort_[i].text ? statement.Bytes(static_cast<int>(i) + 1).size() + 1 : 8;
  }
  std::string key;
  key.reserve(size);
  KeyOf(statement, tie, &key);
  return key;
}

void ViewQuery::KeyOf(const SqliteStatement& statement, std::int64_t tie, std::string* out) const {
  std::string& key = *out;
  // The statement must stand on a result row. Each part is either 8 bytes long or ends with its
  // mark, so a later column counts only when the earlier ones are equal.
  key.clear();
  for (std::size_t i = 0; i < sort_.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    if (sort_[i].text) {
      AppendOrderedText(&key, statement.Bytes(column), sort_[i].descending);
    } else {
      // Sign bit flipped: negative numbers first in byte order.
      AppendBigEndian(&key, static_cast<std::uint64_t>(statement.Int(column)) ^ (1ULL << 63), sort_[i].descending);
    }
  }
  // Never inverted, matching the ascending row_id at the end of the ORDER BY. With the sign bit
  // flipped, -1 starts with 7F and 0 with 80, so negative values come first.
  AppendBigEndian(&key, static_cast<std::uint64_t>(tie) ^ (1ULL << 63), false);
}

// ---------------------------------------------------------------------------

void FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                const ReferenceResolver& references, sdb::Record* record) {
  // The record may be reused, so old fields are dropped first. The id is set whatever columns are
  // asked for, which is why COLUMN_ID has nothing to do below.
  record->Clear();
  record->set_id(row.row_id);
  if (columns.empty()) {
    record->set_data_type(row.data_type);
    *record->mutable_info() = row.info;
    // The resolver is optional; without one the UUIDs are still copied and the list of row ids
    // stays empty.
    if (references) references(row, record->mutable_reference_id());
    return;
  }
  const ObjectInfo& from = row.info;
  // This creates the info message even if no column puts anything in it, as when only the data
  // type is read.
  ObjectInfo* to = record->mutable_info();
  for (int column : columns) {
    switch (column) {
      case sdb::COLUMN_ID: break;
      case sdb::COLUMN_UUID: to->set_uuid(from.uuid()); break;
      case sdb::COLUMN_DATA_TYPE: record->set_data_type(row.data_type); break;
      case sdb::COLUMN_NAME: to->set_name(from.name()); break;
      case sdb::COLUMN_FILE_PATH: to->set_original_file_path(from.original_file_path()); break;
      case sdb::COLUMN_REFERENCE_UUID:
        *to->mutable_reference_uuid() = from.reference_uuid();
        // Emptied first, so that a column list naming the references twice does not hand the
        // resolver a list already filled.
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
