/*
 * Turns notes and raw MIDI data into protobuf requests and sends them synchronously through
 * CallStub on the client's event service, so the calling thread waits until the answer, an error
 * or the deadline. The result of CallStub is dropped here, which leaves LastCallOutcome() as the
 * place where a failure can still be seen.
 */
#include "Oskavel/Event/RemoteEventManager.h"

#include "API/Message/EventMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

void RemoteEventManager::NoteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) {
  pm::NoteOnRequest request;
  request.set_channel(channel);
  request.set_note(note);
  request.set_velocity(velocity);
  pm::NoteOnResponse response;
  CallStub(client_->event_service(), &pm::EventService_Stub::NoteOn, request, &response, client_->short_deadline());
}

void RemoteEventManager::NoteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity) {
  pm::NoteOffRequest request;
  request.set_channel(channel);
  request.set_note(note);
  request.set_velocity(velocity);
  pm::NoteOffResponse response;
  CallStub(client_->event_service(), &pm::EventService_Stub::NoteOff, request, &response, client_->short_deadline());
}

void RemoteEventManager::RawMidiMessage(const void* bytes, int length) {
  // A null pointer with length 0 passes and goes out as an empty message. A negative length must
  // stop here, because the cast to std::size_t below would turn it into a huge count.
  if (length < 0 || (bytes == nullptr && length > 0)) return;
  pm::RawMidiMessageRequest request;
  request.set_midi_message(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  pm::RawMidiMessageResponse response;
  CallStub(client_->event_service(), &pm::EventService_Stub::RawMidiMessage, request, &response,
           client_->short_deadline());
}

}  // namespace Oskavel
