/*
 * Builds name-sorted views on the emulator-backed client and gives tests the means to see what
 * such a view asked for and announced. ViewTest has its base start the emulator with
 * kGeneratedRows rows, and MakeView hands each new view a raw pointer to the fixture's client.
 * What a view fetches is read back from the logged ReadRecords requests, while a ViewRecorder used
 * as its listener counts the change callbacks.
 */
#pragma once
// Views over the emulator's 200 generated rows (the collection "Generated
// Library"), sorted by name.
#include <memory>
#include <vector>

#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"
#include "client/SoundLibrary/library_fixture.h"

namespace librarytest {

using Oskavel::RemoteSoundDatabaseView;
using View = Oskavel::SoundDatabaseViewBase;
using IndexSet = Oskavel::SparseSet<int>;

inline constexpr int kGeneratedRows = 200;

inline sdb::SortCondition ByName() {
  sdb::SortCondition sort;
  auto* key = sort.add_sort_key_order();
  key->set_key(sdb::SortCondition::KEY_NAME);
  key->set_order(sdb::SortCondition::ORDER_ASCENDING);
  return sort;
}

// Without types the condition holds the collection name alone; each type given is appended to the
// repeated field.
inline sdb::SearchCondition Generated(std::vector<sdb::DataType> types = {}) {
  sdb::SearchCondition search;
  search.add_collection_name(kGeneratedCollection);
  for (auto type : types) search.add_data_type(type);
  return search;
}

// Counts the calls of its view's listener interface.
class ViewRecorder : public View::Listener {
 public:
  void DatabaseViewChanged(View* view) override {
    // Counted before the hook runs, so `during` already finds its own call in `calls`: 1 on the
    // first.
    ++calls;
    if (during) during(view);
  }
  std::atomic<int> calls{0};
  // Runs inside the callback and may stay empty. Set it before callbacks can arrive, as only the
  // counter is atomic.
  std::function<void(View*)> during;
};

class ViewTest : public LibraryTest {
 protected:
  ViewTest() : LibraryTest(LibraryEmulatorOptions(kGeneratedRows)) {}

  std::unique_ptr<RemoteSoundDatabaseView> MakeView(const sdb::SearchCondition& search = Generated(),
                                                    Oskavel::ObjectRef sound_list = nullptr) {
    return std::make_unique<RemoteSoundDatabaseView>(
        client_.get(), std::move(sound_list), View::ReadColumns{sdb::COLUMN_NAME, sdb::COLUMN_UUID}, ByName(), search);
  }

  // The (offset, limit) of every ReadRecords request, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> Reads() {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& r : Logged<pm::ReadRecordsRequest>("ReadRecords")) out.emplace_back(r.offset(), r.limit());
    return out;
  }
  std::vector<std::int64_t> ReadOffsets() {
    std::vector<std::int64_t> out;
    for (const auto& [offset, limit] : Reads()) out.push_back(offset);
    return out;
  }
};

}  // namespace librarytest
