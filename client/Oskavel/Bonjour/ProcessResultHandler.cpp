#include "Oskavel/Bonjour/ProcessResultHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace Bonjour {

namespace {

// Serialises the making of the instance. The destructor, run under the
// shutdown registry's lock, does not take it: it only clears the pointer.
std::mutex g_making_mutex;
std::atomic<ProcessResultHandler::HandlerThread*> g_instance{nullptr};
// Set when the instance has been deleted at shutdown: none is made again.
std::atomic<bool> g_deleted{false};

// Longest wait between two passes when nothing wakes the thread.
constexpr int kIdleWaitMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// ProcessResultHandler

ProcessResultHandler::ProcessResultHandler() : api_(platform::CurrentDnsSd()) {}

ProcessResultHandler::~ProcessResultHandler() {
  if (service_ref_ != nullptr) api_.deallocate(service_ref_);
}

bool ProcessResultHandler::Register() {
  const int socket = service_ref_ != nullptr ? api_.sock_fd(service_ref_) : -1;
  socket_.store(socket, std::memory_order_release);
  if (socket < 0) {
    std::fputs("mDNS service is not available.\n", stderr);
    return false;
  }
  HandlerThread* thread = HandlerThread::Get();
  if (thread == nullptr) return false;  // after shutdown
  {
    std::lock_guard<std::mutex> lock(thread->lock_);
    if (std::find(thread->handlers_.begin(), thread->handlers_.end(), this) == thread->handlers_.end()) {
      thread->handlers_.push_back(this);
    }
    dead_ = false;
    failed_ = false;
  }
  thread->Wake();
  return true;
}

void ProcessResultHandler::Unregister() {
  if (socket_.load(std::memory_order_acquire) < 0) return;
  if (HandlerThread* thread = HandlerThread::Existing()) {
    {
      std::lock_guard<std::mutex> lock(thread->lock_);
      std::replace(thread->handlers_.begin(), thread->handlers_.end(), this,
                   static_cast<ProcessResultHandler*>(nullptr));
    }
    thread->Wake();
  }
  socket_.store(-1, std::memory_order_release);
}

void ProcessResultHandler::Retain() { reference_count_.fetch_add(1, std::memory_order_relaxed); }

void ProcessResultHandler::Release() {
  if (reference_count_.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
  if (HandlerThread* thread = HandlerThread::Existing()) {
    bool handed_over = false;
    {
      std::lock_guard<std::mutex> lock(thread->lock_);
      if (thread->IsRunning()) {
        dead_ = true;
        if (std::find(thread->handlers_.begin(), thread->handlers_.end(), this) == thread->handlers_.end()) {
          thread->handlers_.push_back(this);
        }
        handed_over = true;
      } else {
        std::replace(thread->handlers_.begin(), thread->handlers_.end(), this,
                     static_cast<ProcessResultHandler*>(nullptr));
      }
    }
    if (handed_over) {
      thread->Wake();
      return;
    }
  }
  delete this;
}

// ---------------------------------------------------------------------------
// HandlerThread

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::Get() {
  if (HandlerThread* instance = g_instance.load(std::memory_order_acquire)) return instance;
  std::lock_guard<std::mutex> making(g_making_mutex);
  HandlerThread* instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr && !g_deleted.load(std::memory_order_acquire)) {
    instance = new HandlerThread();
    instance->Start(5, 0, -1);
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::Existing() {
  return g_instance.load(std::memory_order_acquire);
}

ProcessResultHandler::HandlerThread::HandlerThread()
    : Thread("Bonjour"), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessResultHandler::HandlerThread::~HandlerThread() {
  stopping_.store(true, std::memory_order_release);
  Wake();
  Stop(5000);
  // From here a last release destroys its handler at once. Handlers released
  // but not yet destroyed are ours; live ones belong to their owners, which
  // are all gone by now.
  std::vector<ProcessResultHandler*> dead;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (ProcessResultHandler* handler : handlers_) {
      if (handler != nullptr && handler->dead_) dead.push_back(handler);
    }
    handlers_.clear();
  }
  HandlerThread* self = this;
  if (g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
    g_deleted.store(true, std::memory_order_release);
  }
  for (ProcessResultHandler* handler : dead) delete handler;
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ProcessResultHandler::HandlerThread::Wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void ProcessResultHandler::HandlerThread::DestroyDeadHandlers(std::unique_lock<std::mutex>& lock) {
  // The list may grow while the lock is dropped: read it afresh each time.
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    ProcessResultHandler* handler = handlers_[i];
    if (handler == nullptr || !handler->dead_) continue;
    handlers_[i] = nullptr;
    lock.unlock();
    delete handler;
    lock.lock();
  }
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), nullptr), handlers_.end());
}

void ProcessResultHandler::HandlerThread::Run() {
  std::vector<pollfd> fds;
  std::vector<ProcessResultHandler*> polled;
  while (!Stopping()) {
    fds.clear();
    polled.clear();
    {
      std::unique_lock<std::mutex> lock(lock_);
      DestroyDeadHandlers(lock);
      for (ProcessResultHandler* handler : handlers_) {
        const int socket = handler->socket_.load(std::memory_order_acquire);
        if (handler->dead_ || handler->failed_ || socket < 0) continue;
        fds.push_back({socket, POLLIN, 0});
        polled.push_back(handler);
      }
    }
    fds.push_back({wake_fd_, POLLIN, 0});
    if (poll(fds.data(), fds.size(), kIdleWaitMs) <= 0) continue;
    if (fds.back().revents != 0) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    // The handlers with replies waiting, in the order they were listed.
    for (std::size_t i = 0; i < polled.size() && !Stopping(); ++i) {
      if (fds[i].revents == 0) continue;
      ProcessResultHandler* handler = polled[i];
      {
        // Only this thread destroys handlers, so the pointer is good; one
        // released since the poll is left for the next pass.
        std::lock_guard<std::mutex> lock(lock_);
        if (handler->dead_ || std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) continue;
      }
      platform::DnsSdError error;
      {
        std::lock_guard<std::recursive_mutex> delivering(handler->delivery_mutex_);
        error = handler->api_.process_result(handler->service_ref_);
      }
      // A socket that fails (the daemon went away) would be readable for
      // ever: it is polled no more.
      if (error != platform::kDnsSdNoError || (fds[i].revents & (POLLERR | POLLNVAL)) != 0) {
        std::lock_guard<std::mutex> lock(lock_);
        handler->failed_ = true;
      }
    }
  }
}

}  // namespace Bonjour
