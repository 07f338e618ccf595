#pragma once
// Playing notes and raw MIDI messages on an instrument.
#include <cstdint>

namespace Oskavel {

class EventManagerBase {
 public:
  virtual ~EventManagerBase() = default;
  virtual void NoteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
  virtual void NoteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
  // `length` bytes from `bytes`, as one message.
  virtual void RawMidiMessage(const void* bytes, int length) = 0;
};

}  // namespace Oskavel
