// The session, product and event services of the emulator, over the wire,
// with the hooks that tests of the client rely on.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/EventMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "ProductMessages.rpc.h"
#include "rpcline/application.h"
#include "rpcline/rpc.h"
#include "support/emulator_fixture.h"

namespace {

namespace pm = UldaProtocolMessage;
using std::chrono::milliseconds;

class SessionTest : public testsupport::EmulatorTest {};

TEST_F(SessionTest, IdentifyAddAndRemove) {
  auto client = MakeStub<pm::ClientService_Stub>();
  pm::ClientIdentifyServerResponse identity;
  client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
  EXPECT_EQ(identity.result(), pm::RESULT_OK);
  EXPECT_EQ(identity.api_name(), "Oskavel Development");
  EXPECT_EQ(identity.api_version(), 1);
  EXPECT_EQ(identity.product_name_code(), "q47200");
  EXPECT_EQ(identity.product_version(), "1.0.3");

  pm::ClientAddRequest add;
  add.set_name("Vornalith Mirevant");
  pm::ClientAddResponse first, second;
  client->Add(add, &first, 2000);
  client->Add(add, &second, 2000);
  EXPECT_NE(first.client_id(), 0);
  EXPECT_NE(second.client_id(), 0);
  EXPECT_NE(first.client_id(), second.client_id());
  EXPECT_EQ(emulator_->session().clients().size(), 2u);
  EXPECT_EQ(emulator_->session().clients().at(first.client_id()), "Vornalith Mirevant");

  pm::ClientRemoveRequest remove;
  remove.set_client_id(first.client_id());
  pm::ClientRemoveResponse removed;
  client->Remove(remove, &removed, 2000);
  EXPECT_EQ(removed.result(), pm::RESULT_OK);
  client->Remove(remove, &removed, 2000);  // gone already
  EXPECT_EQ(removed.result(), pm::RESULT_NO_OBJECT);
  EXPECT_EQ(emulator_->session().clients().size(), 1u);
}

TEST_F(SessionTest, IdentityAndAddCanBeBentForTests) {
  emulator::Identity wrong;
  wrong.api_name = "oskavel development";
  wrong.api_version = 2;
  wrong.firmware_version = "1.0.2";
  emulator_->session().set_identity(wrong);
  emulator_->session().set_add_override(emulator::AddOverride{pm::RESULT_GENERIC_FAILURE, 0});

  auto client = MakeStub<pm::ClientService_Stub>();
  pm::ClientIdentifyServerResponse identity;
  client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
  EXPECT_EQ(identity.api_name(), "oskavel development");
  EXPECT_EQ(identity.api_version(), 2);
  EXPECT_EQ(identity.product_version(), "1.0.2");

  pm::ClientAddResponse added;
  client->Add(pm::ClientAddRequest(), &added, 2000);
  EXPECT_EQ(added.result(), pm::RESULT_GENERIC_FAILURE);
  EXPECT_EQ(added.client_id(), 0);
  EXPECT_TRUE(emulator_->session().clients().empty());
}

TEST_F(SessionTest, SetDateTimeIsRecordedWithMonthsFromZero) {
  auto client = MakeStub<pm::ClientService_Stub>();
  // 2020-01-31 00:05:09 UTC: January is month 0, hour 0 is not on the wire.
  pm::SetDateTimeRequest when;
  when.set_year(2020);
  when.set_month(0);
  when.set_day(31);
  when.set_hour(0);
  when.set_minute(5);
  when.set_second(9);
  pm::SetDateTimeResponse response;
  client->SetDateTime(when, &response, 2000);
  EXPECT_EQ(response.result(), pm::RESULT_OK);

  pm::SetDateTimeRequest december = when;
  december.set_month(12);  // a 1-based December is not a month
  client->SetDateTime(december, &response, 2000);
  EXPECT_EQ(response.result(), pm::RESULT_WRONG_PARAMETER);

  const auto recorded = emulator_->session().date_times();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].SerializeAsString(), when.SerializeAsString());
  const auto logged = emulator_->hooks().Requests("ClientService", "SetDateTime");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].request, when.SerializeAsString());
}

TEST_F(SessionTest, CheckpointIsPublishedBeforeItsReplyAndAfterEarlierNotifications) {
  auto sub = Subscribe();
  AwaitSubscribed(sub);
  auto client = MakeStub<pm::ClientService_Stub>();

  // Something an earlier request caused, published before the checkpoint.
  pm::ServerPublishMessage earlier;
  earlier.set_object_id(42);
  earlier.mutable_object_deleted();
  emulator_->publisher().Publish(earlier);

  pm::CheckpointResponse first, second;
  client->Checkpoint(pm::CheckpointRequest(), &first, 2000);
  client->Checkpoint(pm::CheckpointRequest(), &second, 2000);
  EXPECT_EQ(first.result(), pm::RESULT_OK);
  EXPECT_NE(first.checkpoint_id(), second.checkpoint_id());

  auto n = Next(sub);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->object_id(), 42);
  n = Next(sub);
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->has_checkpoint());
  EXPECT_EQ(n->checkpoint().checkpoint_id(), first.checkpoint_id());
  n = Next(sub);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->checkpoint().checkpoint_id(), second.checkpoint_id());
}

TEST_F(SessionTest, ACheckpointsReplyLeavesOnlyAfterItsNotificationIsPublished) {
  auto client = MakeStub<pm::ClientService_Stub>();
  const std::uint64_t before = emulator_->publisher().published();
  std::future<pm::CheckpointResponse> reply;
  {
    // While nothing can be published, no reply may come either.
    auto held = emulator_->publisher().Hold();
    reply = std::async(std::launch::async, [&] {
      pm::CheckpointResponse response;
      client->Checkpoint(pm::CheckpointRequest(), &response, 5000);
      return response;
    });
    ASSERT_TRUE(emulator_->hooks().WaitForRequests("ClientService", "Checkpoint", 1, milliseconds(3000)));
    EXPECT_EQ(reply.wait_for(milliseconds(300)), std::future_status::timeout);
  }
  const pm::CheckpointResponse response = reply.get();
  EXPECT_EQ(response.result(), pm::RESULT_OK);
  // Pings may have gone out too, once the hold ended.
  EXPECT_GE(emulator_->publisher().published(), before + 1);
}

TEST_F(SessionTest, PingsKeepComingUntilStoppedAndQuittingEndsIt) {
  auto sub = Subscribe();
  AwaitSubscribed(sub);
  // The client allows three seconds of silence; the emulator pings well within one.
  for (int i = 0; i < 3; ++i) {
    auto n = Next(sub, milliseconds(1500), false);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->has_server_ping());
  }
  emulator_->SetPinging(false);
  // Whatever was on its way drains; then nothing for well over a second.
  int drained = 0;
  while (Next(sub, milliseconds(1200), false)) ASSERT_LT(++drained, 5) << "pings did not stop";
  emulator_->SetPinging(true);
  EXPECT_TRUE(Next(sub, milliseconds(1500), false));

  emulator_->Stop();
  std::optional<pm::ServerPublishMessage> last;
  while (auto n = Next(sub, milliseconds(1500), false)) last = n;
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->has_server_quitting());
}

TEST_F(SessionTest, MalformedFramesCanBePublished) {
  auto sub = Subscribe();
  AwaitSubscribed(sub);
  emulator_->publisher().PublishRaw(std::string("\xFF\xFF", 2));
  emulator_->publisher().PublishRaw(std::string());
  zmq::message_t frame;
  bool saw_bad = false, saw_empty = false;
  const auto until = std::chrono::steady_clock::now() + milliseconds(3000);
  while ((!saw_bad || !saw_empty) && std::chrono::steady_clock::now() < until) {
    if (!sub.recv(frame, zmq::recv_flags::dontwait)) {
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    saw_bad |= frame.size() == 2;
    saw_empty |= frame.size() == 0;
  }
  EXPECT_TRUE(saw_bad);
  EXPECT_TRUE(saw_empty);
}

TEST_F(SessionTest, ProductServiceShowsPopupsAndPreventsActivity) {
  auto product = MakeStub<pm::Vornal8::ProductService_Stub>();
  pm::Vornal8::ShowPopupMessageRequest popup;
  popup.set_text("Transferring data");
  popup.set_time_ms(-1);
  pm::Vornal8::ShowPopupMessageResponse shown;
  product->ShowPopupMessage(popup, &shown, 2000);
  EXPECT_EQ(emulator_->session().popup_text(), "Transferring data");

  pm::Vornal8::PreventActivityRequest prevent;
  prevent.set_prevent(true);
  pm::Vornal8::PreventActivityResponse prevented;
  product->PreventActivity(prevent, &prevented, 2000);
  EXPECT_TRUE(emulator_->session().activity_prevented());
  product->PreventActivity(pm::Vornal8::PreventActivityRequest(), &prevented, 2000);
  EXPECT_FALSE(emulator_->session().activity_prevented());

  pm::Vornal8::RebootResponse rebooted;
  try {
    product->Reboot(pm::Vornal8::RebootRequest(), &rebooted, 2000);
    FAIL() << "the emulator does not reboot";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ(e.what(), "status: APPLICATION_ERROR(-5): Method Reboot() not implemented.");
  }
}

TEST_F(SessionTest, EventServiceTakesNotesAndRawMidi) {
  auto events = MakeStub<pm::EventService_Stub>();
  pm::NoteOnRequest on;
  on.set_channel(0);
  on.set_note(60);
  on.set_velocity(100);
  pm::NoteOnResponse on_response;
  events->NoteOn(on, &on_response, 2000);
  EXPECT_EQ(on_response.result(), pm::RESULT_OK);
  on.set_note(-1);
  events->NoteOn(on, &on_response, 2000);
  EXPECT_EQ(on_response.result(), pm::RESULT_WRONG_PARAMETER);

  pm::NoteOffResponse off_response;
  events->NoteOff(pm::NoteOffRequest(), &off_response, 2000);  // channel 0, note 0, velocity 0
  EXPECT_EQ(off_response.result(), pm::RESULT_OK);

  pm::RawMidiMessageRequest raw;
  raw.set_midi_message(std::string("\x90\x40\x7F", 3));
  pm::RawMidiMessageResponse raw_response;
  events->RawMidiMessage(raw, &raw_response, 2000);
  EXPECT_EQ(raw_response.result(), pm::RESULT_OK);
  events->RawMidiMessage(pm::RawMidiMessageRequest(), &raw_response, 2000);
  EXPECT_EQ(raw_response.result(), pm::RESULT_WRONG_PARAMETER);

  const auto played = emulator_->session().events();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].kind, emulator::PlayedEvent::kNoteOn);
  EXPECT_EQ(played[0].note, 60);
  EXPECT_EQ(played[1].kind, emulator::PlayedEvent::kNoteOff);
  EXPECT_EQ(played[2].midi, std::string("\x90\x40\x7F", 3));
}

TEST_F(SessionTest, MethodHooksDelayFailSilenceAndRawReplies) {
  auto client = MakeStub<pm::ClientService_Stub>();
  auto& hooks = emulator_->hooks();

  emulator::MethodBehaviour fail;
  fail.fail_code = 7;
  fail.fail_text = "busy";
  hooks.SetBehaviour("ClientService", "IdentifyServer", fail);
  pm::ClientIdentifyServerResponse identity;
  try {
    client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
    FAIL();
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ(e.what(), "status: APPLICATION_ERROR(7): busy");
  }

  emulator::MethodBehaviour silent;
  silent.silent = true;
  hooks.SetBehaviour("ClientService", "IdentifyServer", silent);
  try {
    client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 300);
    FAIL();
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ(e.what(), "status: DEADLINE_EXCEEDED");
  }

  // A reply header that says OK with no payload frame: unreadable.
  emulator::MethodBehaviour raw;
  raw.raw_reply = std::vector<std::string>{std::string()};
  hooks.SetBehaviour("ClientService", "IdentifyServer", raw);
  try {
    client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
    FAIL();
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ(e.what(), "status: APPLICATION_ERROR(-4)");
  }

  // Delayed past the deadline, then answered in time once the delay is short.
  emulator::MethodBehaviour slow;
  slow.delay_ms = 600;
  hooks.SetBehaviour("ClientService", "IdentifyServer", slow);
  EXPECT_THROW(client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 100), rpcline::rpc_error);
  slow.delay_ms = 50;
  hooks.SetBehaviour("ClientService", "IdentifyServer", slow);
  client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 5000);
  EXPECT_EQ(identity.api_name(), "Oskavel Development");

  hooks.ClearBehaviours();
  client->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
  EXPECT_EQ(identity.api_version(), 1);

  // Every request was logged, in order of arrival.
  const auto log = hooks.Requests();
  ASSERT_EQ(log.size(), 6u);
  for (const auto& r : log) {
    EXPECT_EQ(r.service, "ClientService");
    EXPECT_EQ(r.method, "IdentifyServer");
  }
}

TEST_F(SessionTest, ManyClientsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<pm::ClientService_Stub>> clients;
  for (int t = 0; t < 8; ++t) clients.push_back(MakeStub<pm::ClientService_Stub>());
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        pm::ClientAddResponse added;
        clients[static_cast<std::size_t>(t)]->Add(pm::ClientAddRequest(), &added, 5000);
        ok += added.client_id() != 0 ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
  EXPECT_EQ(emulator_->session().clients().size(), 200u);
  // Their connections close: their records go with them once the grace
  // for a reconnection is over (here at once).
  clients.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!emulator_->session().clients().empty() && std::chrono::steady_clock::now() < until) {
    emulator_->session().ExpireDepartures(std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(emulator_->session().clients().empty());
}

TEST_F(SessionTest, AClientFloodingSlowCallsDoesNotDelayAnotherOnesIdentify) {
  auto& hooks = emulator_->hooks();
  emulator::MethodBehaviour slow;
  slow.delay_ms = 20;
  slow.hold_worker = true;
  hooks.SetBehaviour("ProductService", "ShowPopupMessage", slow);

  // One client sends many slow calls at once: served one after the other
  // they would take the instrument's three workers four seconds.
  struct call {
    rpcline::rpc rpc;
    pm::Vornal8::ShowPopupMessageResponse response;
  };
  const int flood = 600;
  std::vector<std::unique_ptr<call>> calls;
  auto flooder = MakeStub<pm::Vornal8::ProductService_Stub>();
  pm::Vornal8::ShowPopupMessageRequest popup;
  popup.set_text("Transferring data");
  for (int i = 0; i < flood; ++i) {
    calls.emplace_back(new call);
    calls.back()->rpc.set_deadline_ms(60000);
    flooder->ShowPopupMessageAsync(popup, &calls.back()->response, &calls.back()->rpc, nullptr);
  }
  ASSERT_TRUE(hooks.WaitForRequests("ProductService", "ShowPopupMessage", 3, milliseconds(10000)));

  // Another client's identify waits for one slow call at most, not for all.
  auto other = MakeStub<pm::ClientService_Stub>();
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    pm::ClientIdentifyServerResponse identity;
    other->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 10000);
    EXPECT_EQ(identity.result(), pm::RESULT_OK);
    // Behind the whole flood it would wait four seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
  }

  // The flooder leaves: what it left waiting is not carried out.
  flooder.reset();
  for (auto& c : calls) c->rpc.wait();
  std::this_thread::sleep_for(milliseconds(300));
  const size_t carried_out = hooks.Requests("ProductService", "ShowPopupMessage").size();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(hooks.Requests("ProductService", "ShowPopupMessage").size(), carried_out);
  EXPECT_LT(carried_out, static_cast<size_t>(flood));
}

}  // namespace

namespace {

// What one peer can make the session hold is bounded, and what it made goes
// when it does.
TEST_F(SessionTest, ClientRecordsAreBoundedAndGoWithTheirPeer) {
  auto client = MakeStub<pm::ClientService_Stub>();
  pm::ClientAddRequest add;
  add.set_name(std::string(emulator::SessionState::kMaxClientNameBytes + 1, 'n'));
  pm::ClientAddResponse added;
  client->Add(add, &added, 2000);
  EXPECT_EQ(added.result(), pm::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(added.client_id(), 0);

  // One peer's records: its oldest go first.
  add.set_name("Vornalith Mirevant");
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < emulator::SessionState::kMaxClientsPerPeer + 5; ++i) {
    client->Add(add, &added, 2000);
    ASSERT_EQ(added.result(), pm::RESULT_OK);
    ids.push_back(added.client_id());
  }
  auto clients = emulator_->session().clients();
  EXPECT_EQ(clients.size(), emulator::SessionState::kMaxClientsPerPeer);
  EXPECT_EQ(clients.count(ids.front()), 0u);
  EXPECT_EQ(clients.count(ids.back()), 1u);

  // Peers: the one heard from least recently is forgotten first.
  std::vector<std::unique_ptr<pm::ClientService_Stub>> others;
  for (std::size_t i = 0; i < emulator::SessionState::kMaxPeers; ++i) {
    others.push_back(MakeStub<pm::ClientService_Stub>());
    pm::ClientIdentifyServerResponse identity;
    others.back()->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
  }
  EXPECT_EQ(emulator_->session().peers(), emulator::SessionState::kMaxPeers);
  EXPECT_TRUE(emulator_->session().clients().empty());  // the first peer's records went with it
}

TEST_F(SessionTest, ViewsGoWithThePeerThatMadeThem) {
  // As in the librarian, the session and the library share one channel: one peer.
  auto channel = client_.create_rpc_channel(emulator_->rpc_endpoint());
  pm::ClientService_Stub session(channel.get());
  pm::SoundLibraryService_Stub library(channel.get());
  auto other = MakeStub<pm::SoundLibraryService_Stub>();
  pm::ClientAddRequest add;
  add.set_name("Vornalith Mirevant");
  pm::ClientAddResponse added;
  session.Add(add, &added, 2000);
  ASSERT_EQ(added.result(), pm::RESULT_OK);

  const auto create = [](pm::SoundLibraryService_Stub& stub) {
    pm::CreateViewResponse created;
    stub.CreateView(pm::CreateViewRequest(), &created, 5000);
    return created;
  };
  const auto count = [&](std::int64_t view) {
    pm::CountResultsRequest request;
    request.set_view_id(view);
    pm::CountResultsResponse response;
    other->CountResults(request, &response, 2000);
    return response.result();
  };
  // A peer's share of the views; another peer still gets its own.
  std::vector<std::int64_t> views;
  for (;;) {
    const auto created = create(library);
    if (created.result() != pm::RESULT_OK) {
      EXPECT_EQ(created.result(), pm::RESULT_MEMORY_ERROR);
      break;
    }
    views.push_back(created.view_id());
    ASSERT_LE(views.size(), 1000u);
  }
  EXPECT_EQ(views.size(), emulator::SoundLibraryEngine::Options().max_views_per_owner);
  const auto kept = create(*other);
  ASSERT_EQ(kept.result(), pm::RESULT_OK);
  for (auto view : views) EXPECT_EQ(count(view), pm::RESULT_OK);

  // The client leaves: its views go with it, the other peer's stay.
  pm::ClientRemoveRequest remove;
  remove.set_client_id(added.client_id());
  pm::ClientRemoveResponse removed;
  session.Remove(remove, &removed, 2000);
  ASSERT_EQ(removed.result(), pm::RESULT_OK);
  for (auto view : views) EXPECT_EQ(count(view), pm::RESULT_NO_OBJECT);
  EXPECT_EQ(count(kept.view_id()), pm::RESULT_OK);
}

TEST(SessionLogs, KeptOnlyWhenAskedForAndOnlyTheNewest) {
  for (const bool logging : {false, true}) {
    auto options = testsupport::TestEmulatorOptions();
    options.log_requests = logging;
    emulator::Emulator instrument(options);
    instrument.Start();
    rpcline::application app;
    pm::ClientService_Stub client(app.create_rpc_channel(instrument.rpc_endpoint()));
    const std::size_t sent = emulator::SessionState::kMaxLogEntries + 5;
    pm::SetDateTimeRequest request;
    request.set_year(2024);
    request.set_day(1);
    pm::SetDateTimeResponse response;
    for (std::size_t i = 0; i < sent; ++i) {
      request.set_second(static_cast<std::int32_t>(i % 60));
      client.SetDateTime(request, &response, 2000);
      ASSERT_EQ(response.result(), pm::RESULT_OK);
    }
    const auto recorded = instrument.session().date_times();
    if (!logging) {
      EXPECT_TRUE(recorded.empty());
      EXPECT_TRUE(instrument.hooks().Requests().empty());
      continue;
    }
    ASSERT_EQ(recorded.size(), emulator::SessionState::kMaxLogEntries);
    EXPECT_EQ(recorded.back().second(), static_cast<std::int32_t>((sent - 1) % 60));
    EXPECT_EQ(recorded.front().second(), static_cast<std::int32_t>(5 % 60));
  }
}

}  // namespace
