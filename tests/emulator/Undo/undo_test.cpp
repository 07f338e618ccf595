// The undo managers: what is recorded, undo and redo, and the status
// notifications that follow every change of status.
#include <algorithm>
#include <cmath>
#include <thread>

#include "support/instrument_fixture.h"

namespace emulator_test {
namespace {

// Both settings belong to the undo manager found through the tune, so changes to either share one
// history. Their factory values are 440 and 1, which the tests count on when they undo back to the
// start.
const std::string kTune = "|System Preferences|Audio|Master Tune";
const std::string kChannel = "|System Preferences|MIDI|Global Channel";

// Wraps the undo requests for the manager of the system preferences. Undo and Redo return the
// notifications and pass the result code out through a pointer, so a test can check both from one
// call.
class UndoTest : public EnginesTest {
 protected:
  std::int64_t Manager() { return DigestOf(kTune).undo_manager_id(); }

  Notifications Undo(pb::QueryResult* result, bool current_only = false) {
    pb::UndoRequest request;
    request.set_undo_manager_id(Manager());
    request.set_current_transaction_only(current_only);
    pb::UndoResponse response;
    auto n = e().undo.Undo(request, &response);
    *result = response.result();
    return n;
  }
  Notifications Redo(pb::QueryResult* result) {
    pb::RedoRequest request;
    request.set_undo_manager_id(Manager());
    pb::RedoResponse response;
    auto n = e().undo.Redo(request, &response);
    *result = response.result();
    return n;
  }
  // Asks for the status afresh, so it shows what the engine holds and not what a notification
  // announced.
  pb::UndoStatus Status() {
    pb::GetStatusRequest request;
    request.set_undo_manager_id(Manager());
    pb::GetStatusResponse response;
    e().undo.GetStatus(request, &response);
    EXPECT_EQ(response.result(), pb::RESULT_OK);
    return response.status();
  }
};

// Follows one value through 442, 445, back and forth, and checks after each step both the value
// and what can be undone or redone.
TEST_F(UndoTest, UndoAndRedoRestoreTheValueThenPublishTheNewStatus) {
  EXPECT_FALSE(Status().can_undo());
  // One notification, for the value alone: with nothing recorded, the undo status has not changed
  // and is not sent.
  EXPECT_EQ(Set(kTune, Float(442.0f)).size(), 1u);  // an internal change is not recorded
  EXPECT_FALSE(Status().can_undo());

  // The reason given with the change is what gets it recorded.
  auto n = Set(kTune, Float(445.0f), pb::OBJECT_CHANGED_BY_USER_ACTION);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].object_id(), Id(kTune));
  EXPECT_EQ(n[1].object_id(), Manager());
  // Refers into the list n, which the undo below replaces, so it must not be used after that
  // point.
  const auto& recorded = n[1].undo_status_changed().status();
  EXPECT_TRUE(recorded.can_undo());
  EXPECT_FALSE(recorded.can_redo());
  EXPECT_EQ(recorded.undo_description(), "Change Master Tune");
  EXPECT_TRUE(recorded.is_dirty());

  pb::QueryResult result;
  n = Undo(&result);
  ASSERT_EQ(result, pb::RESULT_OK);
  ASSERT_EQ(n.size(), 2u);
  // Undo returns to 442, the value just before the recorded change, and not to the factory value,
  // even though the step to 442 was never recorded.
  EXPECT_EQ(n[0].object_value_changed().value().float_value(), 442.0f);
  EXPECT_FALSE(n[1].undo_status_changed().status().can_undo());
  EXPECT_TRUE(n[1].undo_status_changed().status().can_redo());
  EXPECT_EQ(n[1].undo_status_changed().status().redo_description(), "Change Master Tune");
  EXPECT_EQ(ValueOf(kTune).float_value(), 442.0f);

  // The history is empty now. The request fails without notifications and leaves the redo step in
  // place for the call below.
  EXPECT_TRUE(Undo(&result).empty());
  EXPECT_EQ(result, pb::RESULT_GENERIC_FAILURE);

  n = Redo(&result);
  ASSERT_EQ(result, pb::RESULT_OK);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].object_value_changed().value().float_value(), 445.0f);
  EXPECT_TRUE(n[1].undo_status_changed().status().can_undo());
  EXPECT_FALSE(n[1].undo_status_changed().status().can_redo());
  EXPECT_TRUE(Redo(&result).empty());
  EXPECT_EQ(result, pb::RESULT_GENERIC_FAILURE);

  // A new change drops what could be redone.
  Undo(&result);
  // The undo just before has made 445 redoable. A change to a different setting is enough to drop
  // it, because both settings share the history.
  Set(kChannel, Int(9), pb::OBJECT_CHANGED_BY_USER_ACTION);
  EXPECT_FALSE(Status().can_redo());
  EXPECT_EQ(Status().undo_description(), "Change Global Channel");
}

TEST_F(UndoTest, ATransactionGroupsChangesAndIsUndoneInReverseOrder) {
  pb::BeginNewTransactionRequest begin;
  begin.set_undo_manager_id(Manager());
  begin.set_action_name("Tune Up");
  pb::BeginNewTransactionResponse begun;
  // Opening a transaction records nothing yet, so no status is sent.
  EXPECT_TRUE(e().undo.BeginNewTransaction(begin, &begun).empty());
  ASSERT_EQ(begun.result(), pb::RESULT_OK);
  Set(kTune, Float(443.0f), pb::OBJECT_CHANGED_BY_USER_ACTION);
  Set(kChannel, Int(3), pb::OBJECT_CHANGED_BY_USER_ACTION);
  // The name of the transaction stands in for the "Change ..." text that a single recorded change
  // would get.
  EXPECT_EQ(Status().undo_description(), "Tune Up");

  pb::QueryResult result;
  // Limits the undo to the transaction still open.
  const auto n = Undo(&result, /*current_only=*/true);
  ASSERT_EQ(result, pb::RESULT_OK);
  // Two restored values and a single status at the end, not one status for each value.
  ASSERT_EQ(n.size(), 3u);
  // The channel was set last and is restored first. Going backwards matters when a later change
  // builds on an earlier one.
  EXPECT_EQ(n[0].object_id(), Id(kChannel));
  EXPECT_EQ(n[1].object_id(), Id(kTune));
  EXPECT_EQ(ValueOf(kTune).float_value(), 440.0f);
  EXPECT_EQ(ValueOf(kChannel).int_value(), 1);
  EXPECT_FALSE(n[2].undo_status_changed().status().can_undo());
  // The transaction ended with the undo: nothing current is left.
  EXPECT_TRUE(Undo(&result, true).empty());
  EXPECT_EQ(result, pb::RESULT_GENERIC_FAILURE);
}

TEST_F(UndoTest, UndoableBufferLoadsAndRecallsAreRecordedWhole) {
  // Taken before the settings change, so loading it later brings the factory values back.
  const std::string factory = Buffer("|System Preferences");
  // Set without a user action and so not recorded, which leaves the load as the first step in the
  // history.
  Set(kTune, Float(450.0f));
  Set(kChannel, Int(5));
  Notifications n;
  ASSERT_EQ(Load("|System Preferences", factory, &n, /*undoable=*/true), pb::RESULT_OK);
  // Two values differ from the buffer and are announced, followed by the status. The undo below
  // gives three again, as the same two values go back.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[2].undo_status_changed().status().undo_description(), "Load System Preferences");
  pb::QueryResult result;
  n = Undo(&result);
  ASSERT_EQ(result, pb::RESULT_OK);
  EXPECT_EQ(ValueOf(kTune).float_value(), 450.0f);
  EXPECT_EQ(ValueOf(kChannel).int_value(), 5);
  EXPECT_EQ(n.size(), 3u);

  pb::RecallDefaultSettingsRequest recall;
  recall.mutable_object_path()->set_path("|System Preferences");
  recall.set_should_be_undoable(true);
  pb::RecallDefaultSettingsResponse recalled;
  n = e().objects.RecallDefaultSettings(recall, &recalled);
  ASSERT_EQ(recalled.result(), pb::RESULT_OK);
  // The status comes last, so it is found there however many values the recall has changed.
  EXPECT_EQ(n.back().undo_status_changed().status().undo_description(), "Recall Defaults");
  Undo(&result);
  EXPECT_EQ(ValueOf(kTune).float_value(), 450.0f);
}

TEST_F(UndoTest, UnknownUndoManagersAreRefused) {
  // Zero, a number that belongs to nothing, and the id of a real object that is not an undo
  // manager. The last shows that existing as an object is not enough.
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{12345}, Id(kTune)}) {
    pb::GetStatusRequest status;
    status.set_undo_manager_id(id);
    pb::GetStatusResponse response;
    e().undo.GetStatus(status, &response);
    EXPECT_EQ(response.result(), pb::RESULT_NO_OBJECT) << id;
    pb::UndoRequest undo;
    undo.set_undo_manager_id(id);
    pb::UndoResponse undone;
    EXPECT_TRUE(e().undo.Undo(undo, &undone).empty());
    EXPECT_EQ(undone.result(), pb::RESULT_NO_OBJECT);
  }
  pb::SetDirtyRequest dirty;
  dirty.set_undo_manager_id(Manager());
  pb::SetDirtyResponse marked;
  // Marking a manager dirty is a change of status and is announced, although nothing was recorded
  // to undo.
  const auto n = e().undo.SetDirty(dirty, &marked);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].undo_status_changed().status().is_dirty());
  pb::ClearUndoHistoryRequest clear;
  clear.set_undo_manager_id(Manager());
  pb::ClearUndoHistoryResponse cleared;
  // Clearing the history also takes back the dirty mark set above.
  EXPECT_EQ(e().undo.ClearUndoHistory(clear, &cleared).size(), 1u);
  EXPECT_FALSE(Status().is_dirty());
}

}  // namespace
}  // namespace emulator_test

namespace emulator_test {
namespace {

// Requests arrive on several threads at once: edits, undo and redo (which
// run back into the tree), buffer loads recorded for undo, settings writes
// and reads. Nothing may deadlock, and the tree stays whole.
TEST_F(UndoTest, ConcurrentRequestsNeitherDeadlockNorBreakTheTree) {
  // Both ids are looked up before the threads start, so they do not have to be asked for in the
  // middle of the edits.
  const std::int64_t manager = Manager();
  const ObjectId tracks = Id("|Current Performance|Tracks");
  const std::string factory = Buffer("|System Preferences");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // Adding the thread number shifts the sequence, so the threads start on different
        // requests: in round 0 they take cases 0, 1, 2 and 3. Over 150 rounds each thread runs
        // each of the six cases 25 times.
        switch ((i + t) % 6) {
          case 0:
            // Whole numbers from 430 to 449, which the check after the join relies on.
            Set(kTune, Float(430.0f + static_cast<float>(i % 20)), pb::OBJECT_CHANGED_BY_USER_ACTION);
            break;
          case 1: {
            // The results are not checked: another thread may have emptied the history or added to
            // it between the two requests, so either may rightly fail.
            pb::UndoRequest request;
            request.set_undo_manager_id(manager);
            pb::UndoResponse response;
            e().undo.Undo(request, &response);
            pb::RedoRequest redo;
            redo.set_undo_manager_id(manager);
            pb::RedoResponse redone;
            e().undo.Redo(redo, &redone);
            break;
          }
          case 2: {
            Notifications n;
            Load("|System Preferences", factory, &n, /*undoable=*/true);
            break;
          }
          case 3: {
            pb::WriteGlobalSettingsResponse response;
            e().files.WriteGlobalSettings({}, &response);
            break;
          }
          case 4: {
            // Adds a track at the front and then deletes the one behind it. The threads
            // interleave, so the number of tracks at the end is not fixed, and the check below
            // accepts 1 to 8.
            pb::CreateChildRequest create;
            create.mutable_object_path()->set_id(tracks);
            create.set_start_index(0);
            create.set_num_objects(1);
            pb::CreateChildResponse created;
            e().objects.CreateChildObject(create, &created);
            pb::DeleteChildRequest erase;
            erase.mutable_object_path()->set_id(tracks);
            erase.set_start_index(1);
            erase.set_num_objects(1);
            pb::DeleteChildResponse erased;
            e().objects.DeleteChildObject(erase, &erased);
            break;
          }
          default:
            DigestOf(emulator::TrackProgramPath(0));
            Buffer("|vornalith");
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto digest = DigestOf(tracks);
  ASSERT_GE(digest.child_id_size(), 1);
  ASSERT_LE(digest.child_id_size(), 8);
  // The list of children and the lookup by path must agree at each position, which they would not
  // after an insertion or deletion that was half done.
  for (int i = 0; i < digest.child_id_size(); ++i) {
    EXPECT_EQ(Id("|Current Performance|Tracks|" + std::to_string(i)), digest.child_id(i));
  }
  // The tune is one that a request set (430 to 449, or the factory 440) ...
  const float tune = ValueOf(kTune).float_value();
  EXPECT_EQ(tune, std::floor(tune));
  EXPECT_GE(tune, 430.0f);
  EXPECT_LE(tune, 449.0f);
  // ... and the undo history still steps exactly.
  Set(kTune, Float(455.5f), pb::OBJECT_CHANGED_BY_USER_ACTION);
  pb::UndoRequest undo;
  undo.set_undo_manager_id(manager);
  pb::UndoResponse undone;
  e().undo.Undo(undo, &undone);
  EXPECT_EQ(undone.result(), pb::RESULT_OK);
  // Exactly the value read before the change, not merely one within the range.
  EXPECT_EQ(ValueOf(kTune).float_value(), tune);
  pb::RedoRequest redo;
  redo.set_undo_manager_id(manager);
  pb::RedoResponse redone;
  e().undo.Redo(redo, &redone);
  EXPECT_EQ(redone.result(), pb::RESULT_OK);
  EXPECT_EQ(ValueOf(kTune).float_value(), 455.5f);
}

}  // namespace
}  // namespace emulator_test

namespace emulator_test {
namespace {

// An open transaction holds a bounded number of steps: the steps past it
// form a transaction of the same name, undone on its own; names are bounded.
TEST(UndoBounds, ATransactionTakesAtMostItsStepsAndANameItsLength) {
  // An engine by itself, without the object tree: the steps are plain functions, so the test can
  // count how often they run.
  emulator::UndoEngine undo;
  const auto manager = undo.AddManager("Performance");
  pb::BeginNewTransactionRequest begin;
  begin.set_undo_manager_id(manager);
  // One byte over the limit. The name is refused and not cut short, and the same request then
  // succeeds with a shorter one.
  begin.set_action_name(std::string(emulator::UndoEngine::kMaxNameBytes + 1, 'n'));
  pb::BeginNewTransactionResponse begun;
  undo.BeginNewTransaction(begin, &begun);
  EXPECT_EQ(begun.result(), pb::RESULT_WRONG_PARAMETER);
  begin.set_action_name("Big Edit");
  undo.BeginNewTransaction(begin, &begun);
  ASSERT_EQ(begun.result(), pb::RESULT_OK);

  std::size_t undone = 0;
  // Three steps more than a transaction holds. The first kMaxSteps fill "Big Edit" and the last
  // three go into the transaction that follows it.
  for (std::size_t i = 0; i < emulator::UndoEngine::kMaxSteps + 3; ++i) {
    undo.Record(manager, "step", {[&] {
                                    ++undone;
                                    return Notifications{};
                                  },
                                  [] { return Notifications{}; }});
  }
  pb::UndoRequest request;
  request.set_undo_manager_id(manager);
  pb::UndoResponse response;
  undo.Undo(request, &response);
  ASSERT_EQ(response.result(), pb::RESULT_OK);
  // The first undo takes back the newest transaction, which holds just the three steps that did
  // not fit.
  EXPECT_EQ(undone, 3u);
  undo.Undo(request, &response);
  ASSERT_EQ(response.result(), pb::RESULT_OK);
  // The second undo runs the full transaction, so the splitting lost no step.
  EXPECT_EQ(undone, emulator::UndoEngine::kMaxSteps + 3);
}

}  // namespace
}  // namespace emulator_test

namespace emulator_test {
namespace {

// Steps that keep `bytes` each, undone by counting.
emulator::UndoEngine::Step SizedStep(std::size_t bytes, int* undone) {
  emulator::UndoEngine::Step step;
  // The size is merely stated and nothing of that size is allocated, so the tests can fill the
  // history cheaply.
  step.bytes = bytes;
  // Keeps the pointer to the counter, which must therefore outlive the engine holding the step.
  // The redo does not count, so the counter shows undo calls alone.
  step.undo = [undone] {
    ++*undone;
    return emulator::Notifications();
  };
  step.redo = [] { return emulator::Notifications(); };
  return step;
}

TEST(UndoBytes, AClientKeepsItsNewestTransactionsWithinItsShareOfBytes) {
  using emulator::UndoEngine;
  UndoEngine undo;
  const auto busy = undo.AddManager("Busy");
  const auto quiet = undo.AddManager("Quiet");
  constexpr std::size_t kStep = std::size_t{1} << 20;
  int undone = 0;

  // Another client's history, small.
  undo.SetActingOwner(2);
  // The bytes are charged to the owner acting at the time of recording, so this step belongs to
  // client 2.
  undo.Record(quiet, "Quiet", SizedStep(kStep, &undone));

  // One client sends far more than its share, one transaction after the other.
  undo.SetActingOwner(1);
  // Twice as many steps as the share has room for, so at least half of them have to be forgotten.
  const std::size_t sent = 2 * UndoEngine::kMaxBytesPerOwner / kStep;
  for (std::size_t i = 0; i < sent; ++i) {
    // One transaction for each step, so the history can shrink in small pieces. The step itself is
    // recorded without a description and the status shows the transaction's name.
    pb::BeginNewTransactionRequest begin;
    begin.set_undo_manager_id(busy);
    begin.set_action_name("Edit " + std::to_string(i));
    pb::BeginNewTransactionResponse begun;
    undo.BeginNewTransaction(begin, &begun);
    undo.Record(busy, "", SizedStep(kStep, &undone));
    // Checked after each step, so the share may not be exceeded even for a moment between
    // recordings.
    EXPECT_LE(undo.BytesOf(1), UndoEngine::kMaxBytesPerOwner);
  }
  // Old transactions go as room is needed; emptying the history at the limit would leave too
  // little to pass this.
  EXPECT_GT(undo.BytesOf(1), UndoEngine::kMaxBytesPerOwner / 2);
  EXPECT_EQ(undo.BytesOf(2), kStep);  // the other client's is untouched
  EXPECT_EQ(undo.BytesHeld(), undo.BytesOf(1) + undo.BytesOf(2));

  // The newest transactions are the ones kept, newest first.
  const auto kept = undo.BytesOf(1) / kStep;
  for (std::size_t i = 0; i < kept; ++i) {
    pb::GetStatusRequest request;
    request.set_undo_manager_id(busy);
    pb::GetStatusResponse status;
    undo.GetStatus(request, &status);
    // If the share held 8 steps, 16 would be sent and the first status would read "Edit 15", the
    // next "Edit 14".
    EXPECT_EQ(status.status().undo_description(), "Edit " + std::to_string(sent - 1 - i));
    pb::UndoRequest one;
    one.set_undo_manager_id(busy);
    pb::UndoResponse response;
    undo.Undo(one, &response);
    ASSERT_EQ(response.result(), pb::RESULT_OK);
  }
  pb::UndoRequest more;
  more.set_undo_manager_id(busy);
  pb::UndoResponse none;
  undo.Undo(more, &none);
  EXPECT_EQ(none.result(), pb::RESULT_GENERIC_FAILURE);
  // The counter matches the kept steps, so forgetting a transaction drops it without running its
  // undo, and the other client's step was not touched.
  EXPECT_EQ(undone, static_cast<int>(kept));

  // One transaction grows no larger than its limit: its further steps form
  // another of the same name, so the history stays bounded within it too.
  pb::BeginNewTransactionRequest begin;
  begin.set_undo_manager_id(busy);
  begin.set_action_name("Large");
  pb::BeginNewTransactionResponse begun;
  undo.BeginNewTransaction(begin, &begun);
  // All these steps go to the manager while "Large" is open, and the bytes of its transactions
  // still count against the client's share.
  for (std::size_t i = 0; i < sent; ++i) undo.Record(busy, "", SizedStep(kStep, &undone));
  EXPECT_LE(undo.BytesOf(1), UndoEngine::kMaxBytesPerOwner);

  // A step too large to keep ends the history of its manager.
  undo.Record(busy, "Huge", SizedStep(UndoEngine::kMaxTransactionBytes + 1, &undone));
  pb::GetStatusRequest request;
  request.set_undo_manager_id(busy);
  pb::GetStatusResponse status;
  undo.GetStatus(request, &status);
  EXPECT_FALSE(status.status().can_undo());
  EXPECT_EQ(undo.BytesOf(1), 0u);
  // What remains is the one step of the other client.
  EXPECT_EQ(undo.BytesHeld(), kStep);
}


// Clients each within their own share hold more than all may together: the
// oldest transactions, whoever made them, are forgotten until the total fits.
TEST(UndoBytes, AllClientsTogetherKeepWithinTheTotalOldestFirst) {
  using emulator::UndoEngine;
  UndoEngine undo;
  constexpr std::size_t kStep = std::size_t{1} << 20;
  // Each client keeps three quarters of its share, in one manager of its own.
  const std::size_t per_client = UndoEngine::kMaxBytesPerOwner / kStep * 3 / 4;
  // Two clients beyond what fits, so that more than one client's steps must go. If a client kept 6
  // steps and the total were 20, this gives 5 clients and 30 steps.
  const std::size_t clients = UndoEngine::kMaxBytes / (per_client * kStep) + 2;
  // Without an open transaction each step is one of its own, so the limit on their number must not
  // be reached first.
  ASSERT_LE(per_client, UndoEngine::kMaxTransactions);
  int undone = 0;
  std::vector<emulator::UndoManagerId> managers;
  for (std::size_t c = 0; c < clients; ++c) {
    managers.push_back(undo.AddManager("Client " + std::to_string(c)));
    undo.SetActingOwner(static_cast<std::int64_t>(c + 1));
    for (std::size_t i = 0; i < per_client; ++i) {
      undo.Record(managers.back(), "Edit " + std::to_string(i), SizedStep(kStep, &undone));
      EXPECT_LE(undo.BytesHeld(), UndoEngine::kMaxBytes);
    }
  }
  const std::size_t sent = clients * per_client;
  // The steps over the total; in the same example 30 less 20, so 10.
  const std::size_t forgotten = sent - UndoEngine::kMaxBytes / kStep;
  ASSERT_GT(forgotten, per_client);  // the first client's all, and some of the second's
  // Exact and not just below, because the total is a whole number of steps and no more is
  // forgotten than needed.
  EXPECT_EQ(undo.BytesHeld(), UndoEngine::kMaxBytes);
  std::size_t held = 0;
  for (std::size_t c = 0; c < clients; ++c) {
    // The losses are taken from the clients in the order they recorded. With 10 forgotten and 6
    // each, the first client loses 6, the second 4 and the third none. The comparison comes first
    // because the numbers are unsigned and a negative difference would wrap round.
    const std::size_t gone = std::min(per_client, forgotten > c * per_client ? forgotten - c * per_client : 0);
    EXPECT_EQ(undo.BytesOf(static_cast<std::int64_t>(c + 1)), (per_client - gone) * kStep) << "client " << c;
    held += undo.BytesOf(static_cast<std::int64_t>(c + 1));
    // What a client can still undo is its newest edits, down to the oldest kept.
    pb::GetStatusRequest request;
    request.set_undo_manager_id(managers[c]);
    pb::GetStatusResponse status;
    undo.GetStatus(request, &status);
    // A client that has lost all its steps has nothing to undo; one that has lost some still can.
    EXPECT_EQ(status.status().can_undo(), gone < per_client) << "client " << c;
    std::size_t undoable = 0;
    // Undoes until the manager refuses, which counts the transactions it really holds,
    // independently of the byte totals.
    for (;;) {
      pb::UndoRequest one;
      one.set_undo_manager_id(managers[c]);
      pb::UndoResponse response;
      undo.Undo(one, &response);
      if (response.result() != pb::RESULT_OK) break;
      ++undoable;
    }
    EXPECT_EQ(undoable, per_client - gone) << "client " << c;
  }
  EXPECT_EQ(held, UndoEngine::kMaxBytes);
  // Across all clients just the steps that were kept have run, so none of the forgotten ones was
  // undone on its way out.
  EXPECT_EQ(undone, static_cast<int>(UndoEngine::kMaxBytes / kStep));
}

}  // namespace
}  // namespace emulator_test
