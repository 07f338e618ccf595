/*
 * Helpers build protobuf requests, call the engine directly and return the part of the response a
 * test needs, several of them checking the result code on the way. Reading goes through views:
 * CreateView turns a search into a view id, Read pages through it and DeleteView gives it back,
 * and Find and RowsOfType run that whole sequence. Import and Delete return the engine's
 * notifications, which Describe turns into text for comparison. The helpers share engine_, so what
 * one call stores is seen by the later calls of the same test.
 */
#pragma once
// An engine over a fresh database, and short forms of the requests the
// client sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/SingleItem.h"
#include "emulator/SoundDatabase/FactoryContent.h"
#include "emulator/SoundDatabase/SoundLibraryEngine.h"

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using emulator::Notifications;
using emulator::SoundDatabase;
using emulator::SoundLibraryEngine;

// On failure the caller receives a null pointer: ASSERT_TRUE cannot be used in a function that
// returns a value, so the check marks the test as failed but goes on.
inline std::unique_ptr<SoundDatabase> OpenDatabase(const SoundDatabase::Options& options = {}) {
  std::string error;
  auto db = SoundDatabase::Open(options, &error);
  EXPECT_TRUE(db) << error;
  return db;
}

// Every row of a database, ascending row id.
inline std::vector<emulator::RowPtr> AllRows(SoundDatabase& db) {
  // One snapshot serves both the id list and the row lookups, so the two belong to the same state
  // of the database.
  auto snapshot = db.Read();
  std::vector<emulator::RowPtr> rows;
  for (auto id : snapshot.RowIdsIn(1, INT64_MAX)) rows.push_back(snapshot.FindRow(id));
  return rows;
}

inline std::vector<std::int64_t> Pairs(const google::protobuf::RepeatedField<std::int64_t>& field) {
  return std::vector<std::int64_t>(field.begin(), field.end());
}
// Widens the 32-bit values, so that both kinds of field compare against the same vector type.
inline std::vector<std::int64_t> Pairs(const google::protobuf::RepeatedField<std::int32_t>& field) {
  return std::vector<std::int64_t>(field.begin(), field.end());
}

// "300:1-2,5-6" style description of notifications, for order checks.
inline std::string Describe(const Notifications& notes) {
  std::string out;
  for (const auto& n : notes) {
    if (!out.empty()) out += " ";
    const auto c = n.server_message_type_case();
    // The number is the protobuf field number of the message set in the oneof. A message 300 for
    // object 1 with the ranges 5 to 6 and 9 to 11 gives "300@1:5-6,9-11"; several notifications
    // are separated by a space.
    out += std::to_string(static_cast<int>(c)) + "@" + std::to_string(n.object_id());
    // Stays null for other message kinds, which are then described by number and object id alone.
    const google::protobuf::RepeatedField<std::int64_t>* ranges = nullptr;
    if (c == pm::ServerPublishMessage::kSoundLibrarySoundAdded) ranges = &n.sound_library_sound_added().id_range();
    if (c == pm::ServerPublishMessage::kSoundLibrarySoundChanged) ranges = &n.sound_library_sound_changed().id_range();
    if (c == pm::ServerPublishMessage::kSoundLibrarySoundRemoved) ranges = &n.sound_library_sound_removed().id_range();
    if (ranges) {
      out += ":";
      // The field is a flat list of start and end values, where the end is one past the last row.
      // The bound i + 1 keeps the loop from reading past a list of odd length.
      for (int i = 0; i + 1 < ranges->size(); i += 2) {
        if (i) out += ",";
        out += std::to_string(ranges->Get(i)) + "-" + std::to_string(ranges->Get(i + 1));
      }
    }
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  // The default options leave the factory content in, and tests look up its entries by name.
  EngineTest() : engine_(OpenDatabase()) {}

  // The view stays in the engine until DeleteView is called with the returned id, so a caller that
  // creates many should give them back.
  std::int64_t CreateView(const sdb::SearchCondition& search = {}, const sdb::SortCondition& sort = {}) {
    pm::CreateViewRequest request;
    *request.mutable_search_condition() = search;
    *request.mutable_sort_condition() = sort;
    pm::CreateViewResponse response;
    // Creating a view must not notify anyone, since no row changes.
    EXPECT_TRUE(engine_.CreateView(request, &response).empty());
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    EXPECT_NE(response.view_id(), 0);
    return response.view_id();
  }

  std::int64_t Count(std::int64_t view) {
    pm::CountResultsRequest request;
    request.set_view_id(view);
    pm::CountResultsResponse response;
    engine_.CountResults(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.count();
  }

  // The default limit is far above the size of the factory content, so a plain Read(view) returns
  // the whole view in one page.
  std::vector<sdb::Record> Read(std::int64_t view, std::int64_t offset = 0, std::int64_t limit = 100000) {
    pm::ReadRecordsRequest request;
    request.set_view_id(view);
    request.set_offset(offset);
    request.set_limit(limit);
    pm::ReadRecordsResponse response;
    engine_.ReadRecords(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return std::vector<sdb::Record>(response.record().begin(), response.record().end());
  }

  std::vector<std::string> Names(std::int64_t view) {
    std::vector<std::string> names;
    for (const auto& r : Read(view)) names.push_back(r.info().name());
    return names;
  }

  // The row of the entry with this name (the first, by row id).
  sdb::Record Find(const std::string& name) {
    // The keyword search only narrows the candidates. The loop below insists on the exact name, so
    // that "Brass Horizon 2" is not taken for "Brass Horizon".
    sdb::SearchCondition search;
    search.set_column_to_search(sdb::COLUMN_NAME);
    search.set_keyword(name);
    const auto view = CreateView(search);
    sdb::Record found;
    for (const auto& r : Read(view)) {
      if (r.info().name() == name) {
        found = r;
        break;
      }
    }
    DeleteView(view);
    // A record that was never filled has id 0. The failure is not fatal, so the caller goes on
    // with an empty record.
    EXPECT_NE(found.id(), 0) << "no entry named " << name;
    return found;
  }

  std::vector<sdb::Record> RowsOfType(sdb::DataType type) {
    sdb::SearchCondition search;
    search.add_data_type(type);
    const auto view = CreateView(search);
    // The records are copied out before the view goes, so they stay valid after DeleteView.
    auto rows = Read(view);
    DeleteView(view);
    return rows;
  }

  void DeleteView(std::int64_t view) {
    pm::DeleteViewRequest request;
    request.set_view_id(view);
    pm::DeleteViewResponse response;
    engine_.DeleteView(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
  }

  std::string Export(std::int64_t rowId) {
    pm::ExportToBufferRequest request;
    request.add_row_id(rowId);
    pm::ExportToBufferResponse response;
    engine_.ExportToBuffer(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    // Gives an empty string unless exactly one buffer came back, so a failed export does not read
    // a missing element.
    return response.buffer_size() == 1 ? response.buffer(0) : std::string();
  }

  // The result code is left to the caller, because some tests expect a refusal. Tests also pass
  // the same response to several imports and expect to find only the last one's report in it.
  Notifications Import(const std::vector<std::string>& buffers, pm::ImportFromBufferResponse* response,
                       bool makeUnique = false, bool dryRun = false) {
    pm::ImportFromBufferRequest request;
    for (const auto& b : buffers) request.add_buffer(b);
    request.set_make_unique(makeUnique);
    request.set_dry_run(dryRun);
    return engine_.ImportFromBuffer(request, response);
  }

  std::int64_t TotalRows() {
    pm::GetIdsMatchingDataTypesRequest request;
    for (int t = 0; t <= 17; ++t) request.add_data_type(static_cast<sdb::DataType>(t));
    pm::GetIdsMatchingDataTypesResponse response;
    engine_.GetIdsMatchingDataTypes(request, &response);
    std::int64_t total = 0;
    // The set holds pairs of first id and one past the last id, so the differences add up to the
    // number of rows: the pairs 1,45 and 50,52 give 44 + 2 = 46.
    for (int i = 0; i + 1 < response.row_id_sparse_set_size(); i += 2) {
      total += response.row_id_sparse_set(i + 1) - response.row_id_sparse_set(i);
    }
    return total;
  }

  Notifications Delete(std::vector<std::int64_t> ids, pm::QueryResult expected = pm::RESULT_OK) {
    // The ids are taken by value so that they can be sorted here, which lets a test name them in
    // any order while the ranges go out ascending.
    std::sort(ids.begin(), ids.end());
    pm::DeleteSoundRequest request;
    for (auto id : ids) {
      // Each id becomes a range of its own, even beside a neighbour: 5 and 6 are sent as 5,6,6,7.
      request.add_id_range(id);
      request.add_id_range(id + 1);
    }
    pm::DeleteSoundResponse response;
    auto notes = engine_.DeleteSound(request, &response);
    EXPECT_EQ(response.result(), expected);
    return notes;
  }

  SoundLibraryEngine engine_;
};

// A set list buffer of the application's form: 64 slots, metadata without UUID.
inline std::string NewSetListBuffer(const std::string& name, const std::string& uuid = std::string()) {
  pm::SoundList list;
  // Every slot names the initial performance, which the factory content includes. Import refuses a
  // list of 63 slots, so the count matters.
  for (int i = 0; i < 64; ++i) list.add_item()->set_uuid(emulator::UuidBytesOf(emulator::kInitPerformanceUuidText));
  pm::ObjectInfo info;
  info.set_name(name);
  info.add_instrument_main_category("User");
  info.set_product(emulator::kProductNameCode);
  // The bytes are passed on unchecked, so a test can also send a UUID of the wrong length.
  if (!uuid.empty()) info.set_uuid(uuid);
  std::string buffer;
  EXPECT_TRUE(Oskavel::WriteSingleItemToBuffer(&buffer, list, "SoundList", 0, &info));
  return buffer;
}
