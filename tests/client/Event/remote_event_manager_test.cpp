// Notes and raw MIDI messages played through the client's event manager
// reach the instrument unchanged; failures are dropped and bounded by the
// short deadline.
#include "API/Message/EventMessages.pb.h"
#include "Oskavel/Event/RemoteEventManager.h"
#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

// Adds nothing to ClientTest; the name groups the tests that need a connected client. The test for
// a client without a session is a plain TEST instead.
class RemoteEventManagerTest : public ClientTest {};

TEST_F(RemoteEventManagerTest, NotesAndMidiReachTheInstrumentUnchanged) {
  Oskavel::RemoteEventManager* events = client_->event_manager();
  events->NoteOn(1, 60, 100);
  events->NoteOff(1, 60, 0);
  const unsigned char control_change[] = {0xB0, 0x07, 0x64};
  events->RawMidiMessage(control_change, 3);
  // Read with no checkpoint or wait in between, so each call above has to return only after the
  // emulator has recorded its event.
  const auto played = emulator_->session().events();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].kind, emulator::PlayedEvent::kNoteOn);
  EXPECT_EQ(played[0].channel, 1);
  EXPECT_EQ(played[0].velocity, 100);
  EXPECT_EQ(played[1].kind, emulator::PlayedEvent::kNoteOff);
  EXPECT_EQ(played[2].midi, std::string("\xB0\x07\x64", 3));

  // Values out of MIDI's ranges go as they are; the instrument refuses them
  // and the refusal is dropped.
  events->NoteOn(-1, 300, 1000);
  // The request log also holds the valid note from the start of the test, so the out-of-range one
  // is sent[1].
  const auto sent = emulator_->hooks().Requests("EventService", "NoteOn");
  ASSERT_EQ(sent.size(), 2u);
  pm::NoteOnRequest request;
  ASSERT_TRUE(request.ParseFromString(sent[1].request));
  EXPECT_EQ(request.channel(), -1);
  EXPECT_EQ(request.note(), 300);
  EXPECT_EQ(request.velocity(), 1000);
  // Still the three events from before: the emulator received the last request but played nothing
  // for it.
  EXPECT_EQ(emulator_->session().events().size(), 3u);
}

TEST_F(RemoteEventManagerTest, MalformedMidiArgumentsSendNothing) {
  Oskavel::RemoteEventManager* events = client_->event_manager();
  const unsigned char note_on[] = {0x90, 0x3C, 0x40};
  // A negative length and a null pointer with a length above zero are both stopped in the client,
  // which is why the count is taken from the requests that reached the emulator.
  events->RawMidiMessage(note_on, -1);
  events->RawMidiMessage(nullptr, 3);
  EXPECT_EQ(Requests("EventService", "RawMidiMessage"), 0u);
  events->RawMidiMessage(nullptr, 0);  // an empty message is a message
  EXPECT_EQ(Requests("EventService", "RawMidiMessage"), 1u);
}

TEST_F(RemoteEventManagerTest, AnInstrumentThatDoesNotAnswerHoldsACallForTheShortDeadlineOnly) {
  client_->set_short_deadline(200);
  for (const char* method : {"NoteOn", "NoteOff", "RawMidiMessage"}) Silence("EventService", method);
  const unsigned char stop[] = {0xFC};
  const auto start = Clock::now();
  client_->event_manager()->NoteOn(0, 60, 100);
  client_->event_manager()->NoteOff(0, 60, 0);
  client_->event_manager()->RawMidiMessage(stop, 1);
  const long took = MillisecondsSince(start);
  // Each call waits out its own 200 ms, 600 ms together; the 30 ms taken off allows for timer
  // rounding. A call that gave up early would bring the sum below 570.
  EXPECT_GE(took, 3 * 200 - 30);
  EXPECT_LT(took, 3000);
}

// This client never opens a session. Its event manager must still exist and take calls, while the
// service behind it stays empty.
TEST(RemoteEventManagerWithoutSession, SendsNothing) {
  TestClient client;
  client.event_manager()->NoteOn(0, 60, 100);
  client.event_manager()->NoteOff(0, 60, 0);
  const unsigned char stop[] = {0xFC};
  client.event_manager()->RawMidiMessage(stop, 1);
  EXPECT_FALSE(client.event_service());
}

}  // namespace
}  // namespace clienttest
