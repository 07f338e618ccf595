#pragma once
// The parts of Client that its source files share and its users need not
// see: the stub set of a session and a waiting checkpoint.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Oskavel/Client/Client.h"

namespace Oskavel {

struct Client::Stubs {
  std::shared_ptr<UldaProtocolMessage::ClientService_Stub> client;
  std::shared_ptr<UldaProtocolMessage::ObjectService_Stub> object;
  std::shared_ptr<UldaProtocolMessage::ParameterDescriptorService_Stub> parameter_descriptor;
  std::shared_ptr<UldaProtocolMessage::UndoService_Stub> undo;
  std::shared_ptr<UldaProtocolMessage::EventService_Stub> event;
  std::shared_ptr<UldaProtocolMessage::SoundLibraryService_Stub> sound_library;
  std::shared_ptr<UldaProtocolMessage::FileSystemService_Stub> file_system;
};

// One waiting checkpoint call. Shared between the waiting thread and the
// list, so a close may drop it from the list while the call still looks at
// it; a close cancels it, which ends the wait with false.
struct Client::Waiter {
  explicit Waiter(std::uint32_t checkpoint_id) : id(checkpoint_id) {}

  void Signal() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    changed.notify_all();
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    changed.notify_all();
  }
  bool IsSignalled() {
    std::lock_guard<std::mutex> lock(mutex);
    return signalled;
  }
  // True when signalled within the time; false on time-out or cancel.
  bool Wait(std::uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled || cancelled; });
    return signalled;
  }

  const std::uint32_t id;
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool cancelled = false;
};

}  // namespace Oskavel
