#pragma once
// An emulator on a data folder of the test's own, restartable, with a
// subscriber that is known to be connected, and the checks every end-to-end
// test of the instrument's services makes: what a request published, that it
// was all published before the reply, and that a checkpoint asked for after
// the reply comes after it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "rpcline/rpc.h"
#include "support/emulator_fixture.h"
#include "support/temp_folder.h"

namespace servicestest {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using Notification = pm::ServerPublishMessage;
using Notifications = std::vector<Notification>;
using Case = Notification::ServerMessageTypeCase;
using google::protobuf::util::MessageDifferencer;
using std::chrono::milliseconds;

constexpr std::int32_t kDeadline = 5000;

inline pm::Value Int(std::int32_t v) {
  pm::Value value;
  value.set_int_value(v);
  return value;
}
inline pm::Value Int64(std::int64_t v) {
  pm::Value value;
  value.set_int_64_value(v);
  return value;
}
inline pm::Value Float(float v) {
  pm::Value value;
  value.set_float_value(v);
  return value;
}

// (kind, object id) of each notification, for order checks.
inline std::vector<std::pair<Case, std::int64_t>> Kinds(const Notifications& notes) {
  std::vector<std::pair<Case, std::int64_t>> out;
  for (const auto& n : notes) out.emplace_back(n.server_message_type_case(), n.object_id());
  return out;
}

// Kept in a base of its own so that the folder outlives the emulator.
struct OwnDataFolder {
  TempFolder data;
};

inline emulator::EmulatorOptions OptionsFor(const std::string& folder) {
  auto options = testsupport::TestEmulatorOptions();
  options.data_folder = folder;
  // One ping at start, none during a test: the count of published
  // notifications then tells exactly what a request published.
  options.ping_interval_ms = 600000;
  return options;
}

class ServicesTest : protected OwnDataFolder, public testsupport::EmulatorTest {
 protected:
  ServicesTest() : EmulatorTest(OptionsFor(data.Path())) {}

  void SetUp() override { Connect(); }

  // Stops the emulator and starts a new one on the same data folder, with
  // its options adjusted. Stubs made before must be made again.
  void Restart(const std::function<void(emulator::EmulatorOptions&)>& adjust = {}) {
    sub_.reset();
    session_.reset();
    emulator_.reset();
    auto options = OptionsFor(data.Path());
    if (adjust) adjust(options);
    emulator_ = std::make_unique<emulator::Emulator>(options);
    emulator_->Start();
    Connect();
  }

  std::uint32_t RequestCheckpoint() {
    pm::CheckpointResponse response;
    session_->Checkpoint(pm::CheckpointRequest(), &response, kDeadline);
    return response.checkpoint_id();
  }

  // Everything unread up to the checkpoint `id`, pings and other
  // checkpoints left out; none when it does not come in time.
  std::optional<Notifications> Until(std::uint32_t id, milliseconds timeout = milliseconds(5000)) {
    Notifications out;
    for (;;) {
      auto n = Next(*sub_, timeout);
      if (!n) return std::nullopt;
      if (n->has_checkpoint()) {
        if (n->checkpoint().checkpoint_id() == id) return out;
        continue;
      }
      out.push_back(std::move(*n));
    }
  }

  // What was published since the last look, closed by a new checkpoint.
  Notifications Published() {
    const auto id = RequestCheckpoint();
    auto notes = Until(id);
    EXPECT_TRUE(notes.has_value()) << "checkpoint " << id << " never arrived";
    return notes.value_or(Notifications());
  }

  // Runs a synchronous call and gives what it published, checking that all
  // of it was published before the reply came back and arrives before the
  // checkpoint asked for after the reply.
  template <typename Call>
  Notifications Effects(Call&& call) {
    const auto before = emulator_->publisher().published();
    call();
    const auto at_reply = emulator_->publisher().published() - before;
    Notifications notes = Published();
    EXPECT_EQ(at_reply, notes.size()) << "notifications published after the reply";
    return notes;
  }

  // --- Object service ------------------------------------------------------
  pm::GetDigestResponse Digest(const std::string& path) {
    pm::GetDigestRequest request;
    request.mutable_object_path()->set_path(path);
    pm::GetDigestResponse response;
    objects_->GetDigest(request, &response, kDeadline);
    return response;
  }
  std::int64_t Id(const std::string& path) {
    const auto digest = Digest(path);
    EXPECT_EQ(digest.result(), pm::RESULT_OK) << path;
    return digest.object_id();
  }
  pm::Value ValueOf(const std::string& path) { return Digest(path).value(); }
  pm::QueryResult SetValue(const std::string& path, const pm::Value& value,
                           pm::ObjectChangeType change = pm::OBJECT_CHANGED_INTERNALLY) {
    pm::SetValueRequest request;
    request.mutable_object_path()->set_path(path);
    *request.mutable_value() = value;
    request.set_change_type(change);
    pm::SetValueResponse response;
    objects_->SetValue(request, &response, kDeadline);
    return response.result();
  }

  // --- Sound library -------------------------------------------------------
  std::int64_t CreateView(const sdb::SearchCondition& search = {}, const sdb::SortCondition& sort = {},
                          std::int64_t sound_list_object = 0) {
    pm::CreateViewRequest request;
    *request.mutable_search_condition() = search;
    *request.mutable_sort_condition() = sort;
    request.set_sound_list_object_id(sound_list_object);
    pm::CreateViewResponse response;
    library_->CreateView(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.view_id();
  }
  std::int64_t Count(std::int64_t view) {
    pm::CountResultsRequest request;
    request.set_view_id(view);
    pm::CountResultsResponse response;
    library_->CountResults(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.count();
  }
  std::vector<sdb::Record> Read(std::int64_t view, std::int64_t offset = 0, std::int64_t limit = 1000000) {
    pm::ReadRecordsRequest request;
    request.set_view_id(view);
    request.set_offset(offset);
    request.set_limit(limit);
    pm::ReadRecordsResponse response;
    library_->ReadRecords(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return {response.record().begin(), response.record().end()};
  }
  // The row with exactly this name.
  sdb::Record RecordNamed(const std::string& name) {
    sdb::SearchCondition search;
    search.set_column_to_search(sdb::COLUMN_NAME);
    search.set_keyword(name);
    const auto view = CreateView(search);
    sdb::Record found;
    for (const auto& r : Read(view)) {
      if (r.info().name() == name) found = r;
    }
    pm::DeleteViewRequest request;
    request.set_view_id(view);
    pm::DeleteViewResponse response;
    library_->DeleteView(request, &response, kDeadline);
    EXPECT_NE(found.id(), 0) << "no row named " << name;
    return found;
  }
  std::int64_t RowOf(const std::string& name) { return RecordNamed(name).id(); }
  pm::ReadRecordResponse ReadRecord(std::int64_t row) {
    pm::ReadRecordRequest request;
    request.set_row_id(row);
    pm::ReadRecordResponse response;
    library_->ReadRecord(request, &response, kDeadline);
    return response;
  }
  std::string Export(std::int64_t row) {
    pm::ExportToBufferRequest request;
    request.add_row_id(row);
    pm::ExportToBufferResponse response;
    library_->ExportToBuffer(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.buffer_size() == 1 ? response.buffer(0) : std::string();
  }

  std::unique_ptr<pm::ObjectService_Stub> objects_;
  std::unique_ptr<pm::SoundLibraryService_Stub> library_;

 private:
  // Subscribes and waits until a checkpoint gets through, so that nothing
  // published later is missed; makes the stubs on the emulator's endpoint.
  void Connect() {
    // The ping at start would otherwise land in whichever count of
    // publications is running then.
    for (int waited = 0; emulator_->pings_published() == 0 && waited < 5000; ++waited) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GT(emulator_->pings_published(), 0u) << "the emulator sent no ping at start";
    session_ = MakeStub<pm::ClientService_Stub>();
    objects_ = MakeStub<pm::ObjectService_Stub>();
    library_ = MakeStub<pm::SoundLibraryService_Stub>();
    sub_.emplace(Subscribe());
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Until(RequestCheckpoint(), milliseconds(100))) return;
    }
    FAIL() << "the subscriber never received a checkpoint";
  }

  std::unique_ptr<pm::ClientService_Stub> session_;
  std::optional<zmq::socket_t> sub_;
};

}  // namespace servicestest
