#pragma once
// What a database view lists and in which order, as SQL over the sound
// table and as the order keys a view keeps in memory:
// - the search condition becomes a WHERE clause whose values are all bound
//   parameters (keywords, names, types: never spliced into the SQL text);
//   the conditions the table has no column for (genres, categories, tags,
//   keywords in the other columns) are checked by RowFilter on the row's
//   metadata, through a function of the connection;
// - the sort condition becomes an ORDER BY and, for each row, one byte
//   string that orders as the rows do (memcmp), the row id last, so that a
//   view can place a changed row without comparing whole records;
// - the read columns give the fields a record carries.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "emulator/SoundDatabase/ItemFormat.h"
#include "emulator/SoundDatabase/KeywordMatcher.h"

namespace emulator {

class SqliteConnection;
class SqliteStatement;

// A list of texts as one column value: each entry as its length (LEB128)
// and its bytes.
std::string EncodeTextList(const google::protobuf::RepeatedPtrField<std::string>& list);
// Calls f(entry) for each entry until it returns true; true if one did.
bool AnyTextListEntry(std::string_view encoded, const std::function<bool(std::string_view)>& f);

// Registers the functions the view queries use on a connection.
bool RegisterViewFunctions(SqliteConnection& connection);

// The search condition evaluated on one row's metadata.
class RowFilter {
 public:
  explicit RowFilter(const UldaProtocolMessage::SoundDatabase::SearchCondition& condition);
  bool Matches(const SoundRow& row) const;

 private:
  bool KeywordMatches(const SoundRow& row) const;

  UldaProtocolMessage::SoundDatabase::SearchCondition condition_;
  KeywordMatcher keyword_;
};

class ViewQuery {
 public:
  ViewQuery(const UldaProtocolMessage::SoundDatabase::SearchCondition& search,
            const UldaProtocolMessage::SoundDatabase::SortCondition& sort);
  ViewQuery(const ViewQuery&) = delete;
  ViewQuery& operator=(const ViewQuery&) = delete;

  // Every matching row in view order: row id, then the key columns.
  const std::string& SelectAllSql() const { return select_all_; }
  // One row (row id bound as ?1) if it matches, with its key columns.
  const std::string& SelectOneSql() const { return select_one_; }
  // Binds the condition's values (parameters from ?2 on).
  void Bind(SqliteStatement& statement) const;

  // The matching rows in view order whose first order column (the row id
  // for an unsorted view) lies in [lower, upper), where a bound that is not
  // asked for is open; a build splits a view into such parts and reads them
  // side by side. The bounds are the parameters RangeLowerParameter() and
  // the one after it, bound with BindRangeBound.
  std::string SelectRangeSql(bool lower, bool upper) const;
  int RangeLowerParameter() const { return range_parameter_; }
  // The first order column, and whether its values are texts (else numbers).
  const char* RangeColumn() const { return sort_.empty() ? "row_id" : sort_.front().column; }
  bool RangeColumnIsText() const { return !sort_.empty() && sort_.front().text; }
  // Whether the view lists the parts from the highest values down.
  bool RangeDescending() const { return !sort_.empty() && sort_.front().descending; }

  bool Sorted() const { return !sort_.empty(); }
  // Whether it lists fewer than every row.
  bool Filtered() const { return filtered_; }
  // The order key of the current result row of either statement. `tie`
  // breaks equal keys (the row id, or a set-list slot).
  std::string KeyOf(const SqliteStatement& statement, std::int64_t tie) const;
  // The same into *key, whose storage is reused.
  void KeyOf(const SqliteStatement& statement, std::int64_t tie, std::string* key) const;

 private:
  struct SortColumn {
    const char* column;
    bool text;
    bool descending;
  };

  std::vector<SortColumn> sort_;
  std::vector<std::function<void(SqliteStatement&)>> binders_;
  std::unique_ptr<KeywordMatcher> keyword_;
  std::unique_ptr<RowFilter> filter_;  // for conditions without columns
  std::string select_all_;
  std::string select_one_;
  std::string columns_;
  std::string where_;
  std::string order_;
  int range_parameter_ = 2;
  bool filtered_ = false;
};

// The record of a row, limited to the read columns (all of them when the list
// is empty). `references` turns the row's reference UUIDs into row ids.
using ReferenceResolver = std::function<void(const SoundRow& row, google::protobuf::RepeatedField<std::int64_t>* ids)>;
void FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                const ReferenceResolver& references, UldaProtocolMessage::SoundDatabase::Record* record);

}  // namespace emulator
