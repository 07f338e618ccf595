#pragma once
// The rows of one database view in view order, kept in step row by row:
// each row with its order key (ViewQuery::KeyOf), in a ranked tree for
// position <-> row and a hash for row -> entry. Placing, removing and
// finding a row cost O(log n), whatever the view's size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>

namespace emulator {

class ViewRows {
  struct Entry {
    std::string key;
    std::int64_t row_id;
  };
  using Container = boost::multi_index_container<
      Entry, boost::multi_index::indexed_by<
                 boost::multi_index::ranked_unique<boost::multi_index::member<Entry, std::string, &Entry::key>>,
                 boost::multi_index::hashed_unique<boost::multi_index::member<Entry, std::int64_t, &Entry::row_id>>>>;

  const Container::nth_index<0>::type& ByKey() const { return entries_.get<0>(); }
  const Container::nth_index<1>::type& ById() const { return entries_.get<1>(); }
  Container::nth_index<1>::type& ById() { return entries_.get<1>(); }


 public:
  std::size_t Size() const { return entries_.size(); }
  bool Contains(std::int64_t row_id) const { return ById().count(row_id) > 0; }

  // The row at a position (which must be below Size()).
  std::int64_t RowAt(std::size_t index) const { return ByKey().nth(index)->row_id; }
  std::optional<std::size_t> IndexOf(std::int64_t row_id) const {
    auto it = ById().find(row_id);
    if (it == ById().end()) return std::nullopt;
    return ByKey().rank(entries_.project<0>(it));
  }
  // Calls f(row_id) for the rows at [begin, end) in order.
  template <typename F>
  void ForEachIn(std::size_t begin, std::size_t end, F f) const {
    if (begin >= end || begin >= Size()) return;
    auto it = ByKey().nth(begin);
    for (std::size_t i = begin; i < end && it != ByKey().end(); ++i, ++it) f(it->row_id);
  }
  // Calls f(row_id, index) for every row, in order.
  template <typename F>
  void ForEach(F f) const {
    std::size_t index = 0;
    for (const auto& entry : ByKey()) f(entry.row_id, index++);
  }
  std::vector<std::int64_t> RowIds() const {
    std::vector<std::int64_t> ids;
    ids.reserve(Size());
    for (const auto& entry : ByKey()) ids.push_back(entry.row_id);
    return ids;
  }

  bool Erase(std::int64_t row_id) { return ById().erase(row_id) > 0; }
  // Places a row by its key (a row already there moves).
  void Insert(std::string key, std::int64_t row_id) {
    Erase(row_id);
    entries_.insert(Entry{std::move(key), row_id});
  }
  // Adds a row expected after all others (a view being built in order); any
  // row still lands where its key says.
  void Append(std::string key, std::int64_t row_id) { entries_.insert(ByKey().end(), Entry{std::move(key), row_id}); }
  void Clear() { entries_.clear(); }

 private:
  Container entries_;  // by key (ranked), by row id (hashed)
};

}  // namespace emulator
