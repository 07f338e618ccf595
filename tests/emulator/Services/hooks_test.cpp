// The hooks' timer for delayed answers: work runs in the order it falls due,
// also when sooner work arrives while the timer waits for later work, and
// whatever is left runs when the hooks stop. The hooks' changes of a
// handler's answer, and the times in the request log.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.rpc.h"
#include "emulator/Services/Hooks.h"
#include "support/emulator_fixture.h"

namespace {

using std::chrono::milliseconds;

class Recorder {
 public:
  std::function<void()> Mark(int i) {
    return [this, i] {
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(i);
      changed_.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, milliseconds(10000), [&] { return order_.size() >= count; });
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
};

TEST(Hooks, DelayedWorkRunsWhenDueAndWhatIsLeftRunsAtStop) {
  Recorder recorder;
  emulator::Hooks hooks;
  hooks.RunLater(600000, recorder.Mark(0));
  // Give the timer time to start waiting for that far entry: sooner work then
  // grows the queue under it (its entries move) while it waits.
  std::this_thread::sleep_for(milliseconds(50));
  for (int i = 1; i <= 4; ++i) hooks.RunLater(400 - 100 * i, recorder.Mark(i));
  ASSERT_TRUE(recorder.WaitFor(4));
  EXPECT_EQ(recorder.Order(), (std::vector<int>{4, 3, 2, 1}));

  hooks.Stop();
  EXPECT_EQ(recorder.Order(), (std::vector<int>{4, 3, 2, 1, 0}));
  // Once stopped, delayed work runs at once rather than never.
  hooks.RunLater(600000, recorder.Mark(5));
  EXPECT_EQ(recorder.Order().back(), 5);
}

}  // namespace

namespace {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;

class AnswerEditTest : public testsupport::EmulatorTest {};

// The handler answers, and the hooks change its answer: the result, the
// length of a list (entries dropped from the end, or the last one repeated),
// or a field cleared.
// Every request is logged with the time it arrived.
TEST_F(AnswerEditTest, TheHandlersAnswerChangesOnTheWayOut) {
  auto library = MakeStub<pm::SoundLibraryService_Stub>();
  pm::GetIdsMatchingDataTypesRequest types;
  types.add_data_type(sdb::DATA_TYPE_PROGRAM);
  pm::GetIdsMatchingDataTypesResponse plain;
  library->GetIdsMatchingDataTypes(types, &plain, 5000);
  ASSERT_EQ(plain.result(), pm::RESULT_OK);
  ASSERT_GE(plain.row_id_sparse_set_size(), 2);

  emulator::MethodBehaviour failing;
  failing.edit.result = pm::RESULT_GENERIC_FAILURE;
  emulator_->hooks().SetBehaviour("SoundLibraryService", "GetIdsMatchingDataTypes", failing);
  pm::GetIdsMatchingDataTypesResponse edited;
  library->GetIdsMatchingDataTypes(types, &edited, 5000);
  EXPECT_EQ(edited.result(), pm::RESULT_GENERIC_FAILURE);
  EXPECT_EQ(edited.row_id_sparse_set_size(), plain.row_id_sparse_set_size());  // the work stands

  for (int change : {-1, 2}) {
    emulator::MethodBehaviour counting;
    counting.edit.repeated_field = "row_id_sparse_set";
    counting.edit.count_change = change;
    counting.delay_ms = change > 0 ? 50 : 0;  // also for a delayed answer
    emulator_->hooks().SetBehaviour("SoundLibraryService", "GetIdsMatchingDataTypes", counting);
    library->GetIdsMatchingDataTypes(types, &edited, 5000);
    EXPECT_EQ(edited.result(), pm::RESULT_OK);
    ASSERT_EQ(edited.row_id_sparse_set_size(), plain.row_id_sparse_set_size() + change);
    if (change > 0) {
      const int last = plain.row_id_sparse_set_size() - 1;
      EXPECT_EQ(edited.row_id_sparse_set(last + 1), plain.row_id_sparse_set(last));
    }
  }

  // A list of messages grows by copies of its last entry; an empty one by
  // default entries.
  emulator::MethodBehaviour more;
  more.edit.repeated_field = "collection_info";
  more.edit.count_change = 1;
  emulator_->hooks().SetBehaviour("SoundLibraryService", "GetAllCollectionInfo", more);
  pm::GetAllCollectionInfoResponse collections;
  library->GetAllCollectionInfo(pm::GetAllCollectionInfoRequest(), &collections, 5000);
  ASSERT_GE(collections.collection_info_size(), 2);
  const int n = collections.collection_info_size();
  EXPECT_EQ(collections.collection_info(n - 1).name(), collections.collection_info(n - 2).name());

  // A field cleared in every entry of a list of messages, the rest as the
  // handler wrote it; a path that names no field changes nothing.
  emulator::MethodBehaviour cleared;
  cleared.edit.cleared_field = "collection_info.name";
  emulator_->hooks().SetBehaviour("SoundLibraryService", "GetAllCollectionInfo", cleared);
  pm::GetAllCollectionInfoResponse unnamed;
  library->GetAllCollectionInfo(pm::GetAllCollectionInfoRequest(), &unnamed, 5000);
  ASSERT_EQ(unnamed.collection_info_size(), n - 1);
  for (int i = 0; i < n - 1; ++i) {
    EXPECT_TRUE(unnamed.collection_info(i).name().empty()) << i;
    EXPECT_EQ(unnamed.collection_info(i).uuid(), collections.collection_info(i).uuid()) << i;
  }
  cleared.edit.cleared_field = "collection_info.no_such_field";
  emulator_->hooks().SetBehaviour("SoundLibraryService", "GetAllCollectionInfo", cleared);
  library->GetAllCollectionInfo(pm::GetAllCollectionInfoRequest(), &unnamed, 5000);
  ASSERT_EQ(unnamed.collection_info_size(), n - 1);
  EXPECT_EQ(unnamed.collection_info(0).name(), collections.collection_info(0).name());

  const auto logged = emulator_->hooks().Requests("SoundLibraryService", "GetIdsMatchingDataTypes");
  ASSERT_EQ(logged.size(), 4u);
  for (std::size_t i = 1; i < logged.size(); ++i) EXPECT_LE(logged[i - 1].received, logged[i].received);
  EXPECT_LE(logged.back().received, std::chrono::steady_clock::now());
}

// A gated method's answers wait until the test opens the gate, then come
// in order with the rest of the behaviour applied; calls after the opening
// pass until the behaviour is set again, and clearing the behaviours lets
// whatever waits through.
TEST_F(AnswerEditTest, AGatedAnswerWaitsForItsGate) {
  auto& hooks = emulator_->hooks();
  emulator::MethodBehaviour gated;
  gated.gated = true;
  gated.fail_code = 7;
  gated.fail_text = "held";
  hooks.SetBehaviour("SoundLibraryService", "GetAllCollectionInfo", gated);
  auto call = [this] {
    auto library = MakeStub<pm::SoundLibraryService_Stub>();
    pm::GetAllCollectionInfoResponse response;
    try {
      library->GetAllCollectionInfo(pm::GetAllCollectionInfoRequest(), &response, 60000);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("answered");
  };
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  ASSERT_TRUE(hooks.WaitForGate("SoundLibraryService", "GetAllCollectionInfo", 2, milliseconds(30000)));
  EXPECT_EQ(first.wait_for(milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(milliseconds(0)), std::future_status::timeout);

  hooks.OpenGate("SoundLibraryService", "GetAllCollectionInfo");
  EXPECT_NE(first.get().find("held"), std::string::npos);
  EXPECT_NE(second.get().find("held"), std::string::npos);
  EXPECT_EQ(hooks.WaitingAtGate("SoundLibraryService", "GetAllCollectionInfo"), 0u);
  EXPECT_NE(call().find("held"), std::string::npos);  // the gate stays open

  hooks.SetBehaviour("SoundLibraryService", "GetAllCollectionInfo", gated);  // closed again
  auto third = std::async(std::launch::async, call);
  ASSERT_TRUE(hooks.WaitForGate("SoundLibraryService", "GetAllCollectionInfo", 1, milliseconds(30000)));
  hooks.ClearBehaviours();
  EXPECT_NE(third.get().find("held"), std::string::npos);
  EXPECT_EQ(call(), "answered");
}

}  // namespace
