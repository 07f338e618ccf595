#pragma once
// Notes and raw MIDI messages played on the connected instrument through its
// event service. Any thread may call; each call is one request with the
// client's short deadline, and a failure (no session, no answer, an error)
// is dropped: playing a note is never worth an error to the user.
#include "Oskavel/Event/EventManagerBase.h"

namespace Oskavel {

class Client;

class RemoteEventManager : public EventManagerBase {
 public:
  // The client (not owned) outlives this manager: it makes and deletes it.
  explicit RemoteEventManager(Client* client) : client_(client) {}

  // The values go as they are; the instrument judges them.
  void NoteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) override;
  void NoteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity) override;
  // Sends nothing for a negative length, or for a null pointer with bytes to
  // read.
  void RawMidiMessage(const void* bytes, int length) override;

 private:
  Client* client_;
};

}  // namespace Oskavel
