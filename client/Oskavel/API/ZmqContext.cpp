#include "Oskavel/API/ZmqContext.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace Oskavel::API {
namespace {

std::atomic<ZmqContext*> instance{nullptr};
// Guards the one creation. Never taken by the destructor, so DeleteAll
// (which holds the registry lock) and Get (which registers under it) take
// the two locks in one order only.
std::mutex creation_mutex;
bool made_once = false;
int failure_errno = 0;

}  // namespace

ZmqContext::ZmqContext() : DeletedAtShutdown(DeletionOrder::kLast), context_(kIoThreads, kMaxSockets) {}

ZmqContext::~ZmqContext() {
  ZmqContext* self = this;
  instance.compare_exchange_strong(self, nullptr);
  // context_'s own destructor terminates the context after this body.
}

zmq::context_t& ZmqContext::Get() {
  if (ZmqContext* made = instance.load(std::memory_order_acquire)) return made->context_;
  std::lock_guard<std::mutex> lock(creation_mutex);
  if (ZmqContext* made = instance.load(std::memory_order_acquire)) return made->context_;
  if (made_once) throw zmq::error_t(failure_errno != 0 ? failure_errno : ETERM);
  made_once = true;
  try {
    ZmqContext* made = new ZmqContext();
    instance.store(made, std::memory_order_release);
    return made->context_;
  } catch (const zmq::error_t& error) {
    failure_errno = error.num();
    throw;
  }
}

}  // namespace Oskavel::API
