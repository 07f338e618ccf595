#pragma once
// What a database view lists and in which order: the search condition as a
// row filter, the sort condition as a row order, the read columns as the
// fields a record carries.
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "emulator/SoundDatabase/ItemFormat.h"

namespace emulator {

// The keyword is plain text compared without regard to ASCII case; it is
// never interpreted as a pattern or a query.
class RowFilter {
 public:
  explicit RowFilter(const UldaProtocolMessage::SoundDatabase::SearchCondition& condition);
  bool Matches(const SoundRow& row) const;

 private:
  bool KeywordMatches(const SoundRow& row) const;
  bool TextMatches(const std::string& text) const;

  const UldaProtocolMessage::SoundDatabase::SearchCondition& condition_;
  std::string keyword_;  // folded to lower case
};

// Orders rows by the sort keys, most significant first; rows equal under
// every key keep ascending row-id order.
class RowOrder {
 public:
  explicit RowOrder(const UldaProtocolMessage::SoundDatabase::SortCondition& condition);
  bool Empty() const { return keys_.empty(); }
  bool Less(const SoundRow& a, const SoundRow& b) const;
  // Compares by the sort keys only: <0, 0, >0.
  int Compare(const SoundRow& a, const SoundRow& b) const;

 private:
  struct Key {
    int key;
    bool descending;
  };
  std::vector<Key> keys_;
};

// The record of a row, limited to the read columns (all of them when the list
// is empty). referenceIds turns the row's reference UUIDs into row ids.
using ReferenceResolver = std::function<void(const SoundRow& row, google::protobuf::RepeatedField<std::int64_t>* ids)>;
void FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                const ReferenceResolver& references, UldaProtocolMessage::SoundDatabase::Record* record);

}  // namespace emulator
