#pragma once
// One open DNS-SD request (a browse, a resolve or a registration) and the
// "Bonjour" thread that delivers the replies of all of them.
//
// A handler is reference counted by its owner (the browser or the service
// that made the request). The owner links itself to the handler and clears
// that link, under the handler's delivery lock, before it lets go of the
// handler, so a reply that arrives afterwards is dropped and one being
// delivered at that moment ends first. The last release hands the handler to
// the thread, which deallocates the request between two deliveries, never
// during one.
#include <atomic>
#include <mutex>
#include <vector>

#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Oskavel/Thread/Thread.h"
#include "platform/dnssd/DnsSd.h"

namespace Bonjour {

class ProcessResultHandler {
 public:
  class HandlerThread;

  // Deallocates the request.
  virtual ~ProcessResultHandler();
  ProcessResultHandler(const ProcessResultHandler&) = delete;
  ProcessResultHandler& operator=(const ProcessResultHandler&) = delete;

  // Asks for the request's socket and lists the handler with the handler
  // thread. A request without a socket means DNS-SD is not available: that
  // is written to standard error and false returned.
  bool Register();
  // Takes the handler off the thread's list.
  void Unregister();
  void Retain();
  // At the last release the handler is handed to the thread for destruction
  // (or destroyed at once when the thread does not run).
  void Release();

 protected:
  ProcessResultHandler();

  // The table the request was made with; it serves the request to its end.
  const platform::DnsSdApi& api_;
  platform::DnsSdRef service_ref_ = nullptr;
  // Held while the thread delivers this handler's replies and while the owner
  // link changes. Recursive: a delegate called from a reply may stop its own
  // browser or service.
  std::recursive_mutex delivery_mutex_;

 private:
  friend class HandlerThread;

  std::atomic<int> socket_{-1};
  bool dead_ = false;    // guarded by the thread's lock
  bool failed_ = false;  // the socket failed; no longer polled (thread's lock)
  std::atomic<int> reference_count_{0};
};

// The "Bonjour" thread: waits on the sockets of all listed handlers and on a
// wake descriptor, lets the library deliver the replies of each handler whose
// socket is readable, in list order, and destroys released handlers between
// two deliveries. Deleted with the shutdown-time singletons, after every
// browser and service is gone.
class ProcessResultHandler::HandlerThread : public Oskavel::Thread, public Oskavel::DeletedAtShutdown {
 public:
  // The one instance, made and started on first use; null once it has been
  // deleted at shutdown.
  static HandlerThread* Get();
  ~HandlerThread() override;

  void Run() override;

 private:
  friend class ProcessResultHandler;

  HandlerThread();
  // The instance when there is one; never makes it.
  static HandlerThread* Existing();
  bool Stopping() const { return ShouldStop() || stopping_.load(std::memory_order_acquire); }
  void Wake();
  // Destroys the dead handlers and compacts the list; the lock is held on
  // entry and on return, dropped around each destruction.
  void DestroyDeadHandlers(std::unique_lock<std::mutex>& lock);

  std::vector<ProcessResultHandler*> handlers_;  // an entry may be null between passes
  std::mutex lock_;                              // the list and every handler's flags
  int wake_fd_ = -1;                             // an event descriptor: readable when woken
  std::atomic<bool> stopping_{false};
};

}  // namespace Bonjour
