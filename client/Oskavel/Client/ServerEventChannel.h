#pragma once
// The client's side of the instrument's notification channel: the SUB socket
// on the notification endpoint, the wake socket by which a local disconnect
// interrupts the wait, the "Client" thread that reads one notification at a
// time and delivers it by object id, the heartbeat watch, and checkpoints.
//
// One channel serves one session at a time:
//
//   Connect(publish_endpoint)   sockets made, connected and subscribed
//   Start(client_id)            the session is open, the "Client" thread runs
//   ...                        listeners registered, notifications delivered
//   Disconnect()               local end: the server is told (Remove)
//
// The instrument ends a session by itself when it publishes ServerQuitting,
// when three 1000 ms waits in a row see nothing, or when the socket fails.
// Such an end is quiet: no unsubscribe and no ClientService.Remove, since the
// server is taken to be gone. Either way the delegate hears SessionClosing
// first and SessionClosed last, and the registrations and checkpoint waiters
// of the session are dropped.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "Oskavel/Client/ServerMessageListener.h"

namespace UldaProtocolMessage {
class ClientService_Stub;
}

namespace Oskavel {

using ObjectId = std::int64_t;

// What the channel needs from the client that owns it: the object directory's
// share of deletions, renames and child replacements, the deletion of
// released objects after each pass, and the client's own steps around the
// end of a session. Every operation does nothing by default. On a quiet end
// the two session calls run on the "Client" thread.
class ServerEventDelegate {
 public:
  virtual ~ServerEventDelegate() = default;
  // object_deleted, before the listeners hear of it: forget the id in the id cache.
  virtual void ForgetObjectId(ObjectId id) {}
  // object_renamed, before the listeners hear of it: the cached path of the
  // object takes the new last component, and its cached descendants follow.
  virtual void ObjectRenamed(ObjectId id, const std::string& new_name) {}
  // object_child_changed, before the listeners hear of it: forget every
  // cached object below the replaced child.
  virtual void ObjectChildChanged(ObjectId old_child_id) {}
  // After every pass that did not stop the loop.
  virtual void DeleteQueuedObjects() {}
  // First step of every end of a session; registrations still count, and the
  // server has not been told yet.
  virtual void SessionClosing(bool quiet) {}
  // Last step: the sockets are given up (on a quiet end the "Client" thread
  // closes them as it leaves), registrations and waiters are dropped.
  virtual void SessionClosed(bool quiet) {}
};

class ServerEventChannel {
 public:
  // Sockets are made in `context`, which must outlive the channel. Without a
  // delegate nothing beyond the channel's own state is kept in step.
  explicit ServerEventChannel(zmq::context_t& context, ServerEventDelegate* delegate = nullptr);
  // Ends an open session as Disconnect() does, then waits for checkpoint
  // calls still running on other threads.
  ~ServerEventChannel();
  ServerEventChannel(const ServerEventChannel&) = delete;
  ServerEventChannel& operator=(const ServerEventChannel&) = delete;

  // The session service through which checkpoints are asked for and the
  // server is told that the client leaves; not owned, must outlive its use.
  void SetClientService(UldaProtocolMessage::ClientService_Stub* client_service);
  // Deadline of the checkpoint request (default 5000 ms).
  void SetShortDeadline(std::int32_t deadline_ms);

  // Makes the sockets of a new session (ending any previous one first):
  // SUB with no receive limit, linger 0 and IPv6, connected to the endpoint
  // and subscribed to everything; the wake socket bound in-process. False,
  // with both sockets released again, when the connect fails. Errors of the
  // messaging library in making or configuring sockets are raised.
  bool Connect(const std::string& publish_endpoint);
  // Opens the session under the server's client id (kept for Remove) and
  // starts the "Client" thread. Needs a successful Connect.
  void Start(std::int32_t client_id);
  // Ends the session from this side: wakes the "Client" thread and waits for
  // it to leave, unsubscribes, sends ClientService.Remove with a 500 ms
  // deadline (failures ignored), and releases the sockets. Nothing is sent
  // when the session already ended by itself; sockets of a Connect that was
  // never started are just released. Not for the "Client" thread itself.
  void Disconnect();

  // From Start until the session ends, either way.
  bool IsSessionOpen() const { return session_open_.load(); }
  // The id given to Start, -1 once the session has ended.
  std::int32_t GetClientId() const { return client_id_.load(); }
  // Waits in a row that saw nothing on the notification socket.
  int GetEmptyPollCount() const { return empty_polls_.load(); }
  // Entries held under an id, emptied ones included; 0 when the id has none.
  std::size_t GetServerMessageListenerSlotCount(ObjectId id) const;

  // Registers a listener for the notifications published under `id`, once;
  // it is first called for the next notification that arrives. Nothing
  // happens while no session is open. The listener is not owned.
  void AddServerMessageListener(ObjectId id, ServerMessageListener* listener);
  // Unregisters. Safe from inside any listener call (the entry is emptied and
  // skipped). From any other thread it returns only when a call of this
  // listener in progress on the "Client" thread has ended, so the caller may
  // delete the listener afterwards.
  void RemoveServerMessageListener(ObjectId id, ServerMessageListener* listener);

  // Asks the server for a checkpoint and waits up to `timeout_ms` until its
  // notification has been handled, so every notification published before it
  // has reached its listeners. From a listener (the "Client" thread) it pumps
  // the loop itself. False on a failed request, a time-out or the end of the
  // session.
  bool Checkpoint(std::uint32_t timeout_ms);

 private:
  struct Waiter;

  void Run();
  // One pass of the loop; false when the loop must stop. With `await`, tells
  // through `awaited_seen` whether this pass handled that checkpoint.
  bool ProcessEvents(std::uint32_t awaited_checkpoint_id = 0, bool await = false, bool* awaited_seen = nullptr);
  void DispatchServerMessage(const UldaProtocolMessage::ServerPublishMessage& message);
  // With the listener lock held.
  void CompactServerMessageListeners(ObjectId id);
  void CloseSession(bool quiet);
  void CloseSockets();
  void EndSession();  // Disconnect with the control lock held
  bool OnClientThread() const;

  zmq::context_t& context_;
  ServerEventDelegate* delegate_;
  std::atomic<UldaProtocolMessage::ClientService_Stub*> client_service_{nullptr};
  std::atomic<std::int32_t> short_deadline_ms_{5000};
  std::atomic<std::int32_t> client_id_{-1};
  const bool heartbeat_check_ = true;

  // Connect, Start and Disconnect, one at a time.
  std::mutex control_mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> client_thread_id_{};
  std::atomic<bool> session_open_{false};
  std::atomic<bool> close_claimed_{false};  // exactly one end per session

  // Used by the "Client" thread only while it runs; by the controlling
  // thread only before Start and after the thread has left.
  zmq::socket_t subscriber_;
  zmq::socket_t wake_;
  std::string publish_endpoint_;
  std::string wake_endpoint_;
  zmq::message_t frame_;
  std::atomic<int> empty_polls_{0};

  // Listener registry. Entries emptied during a delivery are compacted when
  // the outermost delivery ends; the generation changes when a session end
  // empties the registry, so a delivery under way stops touching it.
  mutable std::mutex listener_mutex_;
  std::condition_variable call_ended_;
  std::map<ObjectId, std::vector<ServerMessageListener*>> listeners_;
  std::set<ObjectId> pending_compaction_;
  int dispatch_depth_ = 0;
  std::uint64_t registry_generation_ = 0;
  std::vector<ServerMessageListener*> calls_in_progress_;

  // Checkpoint waiters; the lock is held across the checkpoint request.
  std::mutex waiter_mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::mutex in_flight_mutex_;
  std::condition_variable in_flight_done_;
  int checkpoints_in_flight_ = 0;
};

}  // namespace Oskavel
