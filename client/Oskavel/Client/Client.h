#pragma once
// The program's one connection to one instrument: the request channel (one
// rpc channel per service stub), the notification channel (a SUB socket on
// the instrument's publisher), the "Client" thread that reads notifications
// one at a time and hands them to the listeners registered by object id, the
// heartbeat watch, checkpoints, and the per-connection services.
//
//   Connect(name, host, port, "")   resolve, open the sockets, identify the
//                                   instrument, register with it, start the
//                                   thread: 0 connected, 1 not
//   ...                             requests through the stubs, listeners
//                                   registered, notifications delivered
//   Disconnect()                    the instrument is told (ClientService.Remove)
//
// The instrument ends a session by itself when it publishes ServerQuitting,
// when three polls in a row see nothing, or when the socket fails: such a
// close is quiet (the server is taken to be gone and is not told) and runs
// on the "Client" thread. Either way the connection listeners hear
// Disconnecting first and Disconnected last, exactly once per session, and
// the registrations and checkpoint waiters of the session end with it.
//
// Threads and locks (see docs/architecture.md): Connect, OpenSession,
// Disconnect and the destructor run one at a time under the session lock,
// which the "Client" thread never takes; which of them, or the "Client"
// thread, closes a session is settled under the state lock, so exactly one
// does. Listeners of every kind are called with no lock of the client held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "Oskavel/Client/ObjectDirectory.h"
#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Notification/NotificationParsing.h"
#include "Oskavel/Object/ObjectRef.h"
#include "Oskavel/Thread/Thread.h"
#include "Oskavel/Util/ListenerList.h"

namespace rpcline {
class application;
class rpc_channel;
}  // namespace rpcline

namespace UldaProtocolMessage {
class ClientService_Stub;
class EventService_Stub;
class FileSystemService_Stub;
class ObjectService_Stub;
class ParameterDescriptorService_Stub;
class ServerPublishMessage;
class SoundLibraryService_Stub;
class UndoService_Stub;
}  // namespace UldaProtocolMessage

namespace Oskavel {

class ParameterDescriptorRemapping;
class ParameterDescriptorRemappingSet;
class RemoteEventManager;
class RemoteObject;
class RemoteParameterDescriptor;
class RemoteFileSystem;
class RemotePerformanceMixerFeedback;
class RemoteSoundLibrary;

class Client : public ObjectDirectory, public Thread {
 public:
  // Told of the life of each session. Called on the thread that opens or
  // closes it (the "Client" thread for a quiet close), with no lock of the
  // client held, so a listener may call the client back. An exception a
  // listener lets escape is dropped.
  class ConnectionListener {
   public:
    virtual ~ConnectionListener() = default;
    // At the end of a successful OpenSession, on the connecting thread.
    virtual void Connected(Client* client) = 0;
    // First step of every close: the services of the session still exist.
    virtual void Disconnecting(Client* client) = 0;
    // Last step of every close: sockets, registrations and caches are gone.
    virtual void Disconnected(Client* client) {}
  };

  // What Connect and OpenSession return: 0 or 1. IdentifyServer also tells
  // why an instrument was refused (2, 3); a connect counts both as 1.
  using ConnectResult = int;
  static constexpr ConnectResult kConnected = 0;
  static constexpr ConnectResult kNotConnected = 1;
  static constexpr ConnectResult kApiMismatch = 2;
  static constexpr ConnectResult kProductMismatch = 3;

  static constexpr std::int32_t kDefaultShortDeadlineMs = 5000;
  static constexpr std::uint32_t kDefaultLongDeadlineMs = 300000;
  // Deadline of ClientService.Remove when the client leaves.
  static constexpr std::int32_t kLeaveDeadlineMs = 500;
  // The longest host text a connect takes (the longest DNS name).
  static constexpr std::size_t kMaxHostLength = 253;
  // Notifications the SUB socket queues while the "Client" thread is busy.
  // Few: the instrument's publisher keeps its own queue per subscriber, so a
  // burst waits there; what waits here is at most this many frames of at
  // most kMaxNotificationBytes each, whatever a flooding peer sends.
  static constexpr int kNotificationQueueLimit = 8;
  // The largest notification frame taken. ZeroMQ takes a larger one for a
  // protocol error and ends the notification connection for good: nothing
  // more arrives, and the session ends as a silent instrument's does, so no
  // state is kept that missed notifications have made stale.
  static constexpr std::int64_t kMaxNotificationBytes = Oskavel::kMaxNotificationBytes;
  // The most that notifications received and not yet handled take in this
  // process: the queue, and the frame being read beside it.
  static constexpr std::int64_t kMaxQueuedNotificationBytes = (kNotificationQueueLimit + 1) * kMaxNotificationBytes;
  // Checkpoint ids the "Client" thread remembers after handling them, so a
  // checkpoint whose notification overtook its reply is still matched.
  static constexpr std::size_t kRememberedCheckpoints = 256;

  // How the event loop watches the instrument's heartbeat. The instrument
  // pings every 1000 ms; the loop waits that long for a frame, and three
  // waits in a row without one close the session quietly. Tests shorten
  // both periods.
  struct EventLoopTiming {
    int poll_period_ms = 1000;
    int silent_polls_to_close = 3;
  };

  // Sockets and the transport live in the process-wide messaging context.
  Client();
  // The client's own two sockets (notification and wake) in `socket_context`
  // instead, which must outlive the client; the transport stays in the
  // process-wide context. For tests that make those sockets fail.
  explicit Client(zmq::context_t& socket_context);
  // Disconnects (telling the instrument) when a session is open, waits for
  // checkpoint calls still running on other threads, then ends the transport.
  ~Client() override;

  // Removes one trailing "." from the host, resolves it, and opens a session
  // on "tcp://<address>:<port>" (requests) and port + 1 (notifications).
  // 1 when the host is empty, longer than kMaxHostLength or holds
  // characters that would change the endpoint's meaning, when the port has
  // no successor, when the name does not resolve, and whenever OpenSession
  // fails. A session still open is closed first. Not on the "Client" thread
  // (1).
  ConnectResult Connect(const std::string& name, const std::string& host, int port,
                        const std::string& expected_product_name);
  // Opens a session on the two endpoints: sockets, stubs, identification,
  // ClientService.Add, the "Client" thread, the sound library and mixer
  // feedback, then Connected. 0 or 1; errors of the messaging library in
  // making, configuring or binding the client's own sockets are raised as
  // zmq::error_t. A session still open is closed first. Not on the "Client"
  // thread (1).
  ConnectResult OpenSession(const std::string& name, const std::string& rpc_endpoint,
                            const std::string& publish_endpoint, const std::string& expected_product_name);
  // ClientService.IdentifyServer: 0 when the API name and version are this
  // client's and the product is the expected one (or none is expected), 1
  // when the call fails, 2 for another API, 3 for another product. Keeps the
  // product name, code and version the instrument gave (also for 3).
  ConnectResult IdentifyServer(const std::string& expected_product_name);
  // What the identification of the last OpenSession found: kConnected, or
  // kApiMismatch / kProductMismatch when the instrument was refused (its
  // OpenSession then returned kNotConnected), kNotConnected when it could
  // not be identified at all. A caller that retries stops on a refusal.
  ConnectResult last_identify_result() const { return last_identify_result_.load(); }
  // Ends the session from this side: the "Client" thread is woken and joined,
  // the instrument told (ClientService.Remove, 500 ms, failures ignored),
  // sockets closed, caches emptied, listeners told. Nothing when no session
  // is open. From a listener on the "Client" thread the close runs there,
  // and the loop ends after the listener returns.
  void Disconnect();
  // Every request still waiting for the instrument's answer, on any thread,
  // ends at once as failed (the transport's TERMINATED); later requests go
  // as usual. For a program that ends: it waits for nothing more.
  void AbortPendingRequests();
  // Disconnect, or with `quiet` the same without telling the instrument.
  void CloseSession(bool quiet);

  // Added unless present / removed; not owned.
  void AddConnectionListener(ConnectionListener* listener);
  void RemoveConnectionListener(ConnectionListener* listener);

  // ClientService.SetDateTime with the computer's current UTC time; errors
  // ignored.
  void SetDateTime();
  // ClientService.Quit; errors ignored.
  void QuitServer();
  // FileSystemService.WriteGlobalSettings: true when connected and the
  // instrument answered RESULT_OK.
  bool WriteGlobalSettings();
  // ObjectService.GetID of a path text; 0 on any failure.
  ObjectId GetID(const std::string& path);
  // ObjectService.GetProgramFromPool / GetPerformanceFromPool, then the
  // object of the id the instrument gave; none on any failure.
  ObjectRef GetProgramFromPool(std::int64_t pool_id);
  ObjectRef GetPerformanceFromPool(std::int64_t pool_id);

  // The instrument this client speaks to; a product client overrides them.
  virtual std::string GetAPIName();
  virtual std::int32_t GetAPIVersion();
  // Called by OpenSession after the standard stubs: a product client makes
  // its own stubs here (with CreateRpcChannel).
  virtual void CreateProductServices();
  // Called when the instrument was refused: a product client lets its
  // stubs go, so that no connection to that instrument stays open.
  virtual void ReleaseProductServices();

  // The event loop: the "Client" thread's body.
  void Run() override;

  // Registers a listener for the notifications published under `id`, once;
  // it first hears the next notification that arrives. Nothing happens while
  // no session is open; registrations end with the session. Not owned.
  void AddServerMessageListener(const ObjectId& id, ServerMessageListener* listener);
  // Unregisters. From inside any listener call the entry is emptied and
  // skipped; from another thread it returns only once a call of this
  // listener in progress on the "Client" thread has ended, so the caller may
  // delete the listener afterwards.
  void RemoveServerMessageListener(const ObjectId& id, ServerMessageListener* listener);

  // Asks the instrument for a checkpoint and waits up to `timeout_ms` until
  // its notification has been handled: every notification published before
  // it has then reached its listeners. From a listener (the "Client" thread)
  // it pumps the loop itself. False on a failed request, a time-out or the
  // end of the session. The request goes out with no lock held, so the
  // "Client" thread delivers other notifications meanwhile.
  bool Checkpoint(std::uint32_t timeout_ms);

  // The object directory: the remote objects of the session by id and by
  // path, so that two lookups of one object give the same RemoteObject,
  // kept in step with renames, replaced children and deletions by the event
  // loop. Lookups run on any thread and return none while no session is
  // open, for what the instrument does not have, and when a request fails.
  // The root object is GetObjectByPath("|").
  //
  // GetObject is GetObjectById of GetID: two requests, no cache.
  ObjectRef GetObject(const std::string& path) override;
  // The cached object, or one made from the instrument's digest (one
  // request); none for the id 0.
  ObjectRef GetObjectById(ObjectId id);
  // The same by "|"-separated path; "" stands for the root "|" in the cache.
  ObjectRef GetObjectByPath(const std::string& path);
  // Appends one reference per path (none where there is no object): the
  // cached ones at once, all the others with one GetMultipleDigests (each
  // distinct path once), their descriptors loaded in one batch when two or
  // more are new. False when the request fails; the cached objects are
  // appended all the same.
  bool GetMultipleObjects(const std::vector<std::string>& paths, std::vector<ObjectRef>* out);
  // Appends the objects the instrument names as modulation targets of the
  // object (ObjectService.CollectModulationTargets); false on failure.
  bool CollectModulationTargets(ObjectId id, std::vector<ObjectRef>* out);
  // A reference to the cached object, taken under the directory's lock (a
  // released object is never handed out again); none when it is not
  // cached. A cached object that became invalid is forgotten.
  ObjectRef FindCachedObjectById(ObjectId id);
  ObjectRef FindCachedObjectByPath(const std::string& path);
  // Enters a valid object under its id, the path ("" as "|") and its
  // ancestors' ids; another object under that id or path is replaced.
  void RegisterObject(const std::string& path, RemoteObject* object);
  // Removes exactly what RegisterObject entered for the object.
  void ForgetObject(RemoteObject* object);
  // Re-keys the cached descendants of a renamed object.
  void HandleObjectRenamed(ObjectId renamed_id, const std::string& new_name);
  // Forgets the cached descendants of a replaced child.
  void HandleObjectChildChanged(ObjectId old_child_id);
  // A released object, deleted by the next DeleteQueuedObjects; once.
  void QueueObjectForDeletion(RemoteObject* object);
  // Deletes the released objects (on the "Client" thread after each pass of
  // the loop, in a close, and by the destructor). Objects queued meanwhile
  // go in the same call.
  void DeleteQueuedObjects();

  // The first remapping, over the remapping sets in order, for a descriptor
  // of this name; none.
  std::shared_ptr<ParameterDescriptorRemapping> FindRemapping(const std::string& name) const;


  // The name the last session registered under ("Unnamed Client" before).
  std::string name() const;
  // The application sets both deadlines before connecting.
  std::int32_t short_deadline() const { return short_deadline_.load(); }
  void set_short_deadline(std::int32_t ms) { short_deadline_.store(ms); }
  std::uint32_t long_deadline() const { return long_deadline_.load(); }
  void set_long_deadline(std::uint32_t ms) { long_deadline_.store(ms); }
  // Applies from the next pass of the loop.
  void set_event_loop_timing(const EventLoopTiming& timing);
  EventLoopTiming event_loop_timing() const;

  // -1 while not connected, 0 while a session opens, then the instrument's id.
  std::int32_t client_id() const { return client_id_.load(); }
  // Whether a session is open (from the end of OpenSession's checks until a
  // close begins).
  bool IsConnected() const;
  // What the instrument said of itself in the last identification.
  std::string product_name() const;
  std::string product_name_code() const;
  std::string product_version() const;
  // Polls in a row that saw nothing on the notification socket.
  int GetEmptyPollCount() const { return empty_polls_.load(); }
  // Entries held under an id, emptied ones included; 0 when the id has none.
  std::size_t GetServerMessageListenerSlotCount(ObjectId id) const;

  // Made by the constructor, kept for the client's life.
  RemoteEventManager* event_manager() const { return event_manager_.get(); }
  RemoteFileSystem* file_system() const { return file_system_.get(); }
  // The services of the current session; none while none is open. A holder
  // keeps its service alive past the close of the session.
  std::shared_ptr<RemoteSoundLibrary> sound_library() const;
  std::shared_ptr<RemotePerformanceMixerFeedback> mixer_feedback() const;

  // The stubs of the last session; none before the first OpenSession. They
  // are replaced by the next OpenSession; a holder keeps its stub (and its
  // channel) alive meanwhile.
  std::shared_ptr<UldaProtocolMessage::ClientService_Stub> client_service() const;
  std::shared_ptr<UldaProtocolMessage::ObjectService_Stub> object_service() const;
  std::shared_ptr<UldaProtocolMessage::ParameterDescriptorService_Stub> parameter_descriptor_service() const;
  std::shared_ptr<UldaProtocolMessage::UndoService_Stub> undo_service() const;
  std::shared_ptr<UldaProtocolMessage::EventService_Stub> event_service() const;
  std::shared_ptr<UldaProtocolMessage::SoundLibraryService_Stub> sound_library_service() const;
  std::shared_ptr<UldaProtocolMessage::FileSystemService_Stub> file_system_service() const;

  // Remapping sets that remote descriptors look remappings up in; not locked:
  // add them before the descriptors that use them are made.
  void AddRemappingSet(const std::shared_ptr<ParameterDescriptorRemappingSet>& set);
  void RemoveRemappingSet(const std::shared_ptr<ParameterDescriptorRemappingSet>& set);

 protected:
  // A new channel to the RPC endpoint of the session being opened.
  std::unique_ptr<rpcline::rpc_channel> CreateRpcChannel();
  // Whether the calling thread is the "Client" thread.
  bool IsClientThread() const;

  // One pass of the loop; false when the loop must stop. With `await`, tells
  // through `awaited_seen` whether this pass handled that checkpoint.
  bool ProcessEvents(std::uint32_t awaited_checkpoint_id, bool await, bool* awaited_seen);
  // Delivers one notification to the listeners of its object id.
  void DispatchServerMessage(const UldaProtocolMessage::ServerPublishMessage& message);
  // With the listener lock held: drops the emptied entries of one id.
  void CompactServerMessageListeners(ObjectId id);

  // Guards the object directory's indexes; recursive, as the directory's
  // find operations forget stale entries while they hold it. Never held
  // while a listener is called or a request is sent.
  std::recursive_mutex& object_cache_mutex() const { return object_cache_mutex_; }

 private:
  enum class SessionState { kClosed, kOpening, kOpen, kClosing };
  struct Waiter;
  struct Stubs;

  // OpenSession's work, with the session lock held.
  ConnectResult OpenSessionLocked(const std::string& name, const std::string& rpc_endpoint,
                                  const std::string& publish_endpoint, const std::string& expected_product_name);
  // Ends an open session from a thread other than the "Client" thread, with
  // the session lock held; joins a thread that ended its session by itself.
  void EndSessionLocked(bool quiet);
  // Claims the close of the open session for the calling thread; false when
  // another close has it already or no session is open.
  bool ClaimClose();
  // The close itself, by the thread that claimed it.
  void CloseSessionNow(bool quiet);
  // A close from inside the loop: claims it, closes quietly; false always.
  bool CloseQuietlyFromLoop();
  bool LoopMayGoOn() const;
  void WakeClientThread();
  // Disconnects, unbinds and closes the two sockets; failures are ignored.
  void CloseSockets();
  void CallConnectionListeners(void (ConnectionListener::*operation)(Client*));
  // The session's services, dropped at a point where no dispatch can still
  // be using them.
  void ReleaseRetiredServices();
  // The object directory's share of a close: every index emptied.
  void ClearObjectDirectory();
  // object_renamed: the cached object's own path takes the new name.
  void RenameCachedObject(ObjectId id, const std::string& new_name);
  // object_deleted: the id leaves the id cache.
  void ForgetCachedObjectId(ObjectId id);
  // What RegisterObject entered for one object, so that ForgetObject takes
  // out exactly that, whatever the object says of itself by then.
  struct Registration {
    ObjectId id = 0;
    std::string path;  // empty when another object took the path
    std::vector<ObjectId> parent_ids;
  };
  void RegisterObjectLocked(const std::string& path, RemoteObject* object);
  void ForgetObjectLocked(RemoteObject* object);
  void RemovePathEntryLocked(const std::string& path);
  // The generation of the open session; 0 while none is open.
  std::uint64_t OpenSessionGeneration() const;
  // Registers a valid object just made, unless the directory holds a live
  // object for its id already: that one is handed out instead. None when
  // the session it was made in has ended meanwhile.
  ObjectRef RegisterOrAdopt(const std::string& path, ObjectRef made, std::uint64_t session);
  // The descriptors of the digests' values, made in one batch when two or
  // more are new; the caller keeps them alive while it makes the objects.
  template <typename Digests>
  std::vector<std::shared_ptr<RemoteParameterDescriptor>> LoadDescriptorsOf(const Digests& digests);

  // Settings.
  std::string name_ = "Unnamed Client";  // under identity_mutex_
  std::atomic<std::int32_t> short_deadline_{kDefaultShortDeadlineMs};
  std::atomic<std::uint32_t> long_deadline_{kDefaultLongDeadlineMs};
  std::atomic<std::int32_t> client_id_{-1};
  std::atomic<bool> disconnected_{true};
  const bool heartbeat_check_ = true;
  std::atomic<int> poll_period_ms_{1000};
  std::atomic<int> silent_polls_to_close_{3};

  mutable std::mutex identity_mutex_;
  std::string product_name_;
  std::string product_name_code_;
  std::string product_version_;

  // Removing a listener waits for its running call, so its owner may delete
  // it as soon as RemoveConnectionListener returns.
  ListenerList<ConnectionListener> connection_listeners_;

  // Connect, OpenSession, Disconnect and the destructor, one at a time.
  // Recursive: a connection listener on the closing thread may call them.
  std::recursive_mutex session_mutex_;
  // Who opens and who closes a session.
  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::atomic<SessionState> state_{SessionState::kClosed};
  std::uint64_t session_generation_ = 0;  // under state_mutex_

  // Server-message listener registry. Entries emptied during a delivery are
  // compacted when the outermost delivery ends; the generation changes when
  // a close empties the registry, so a delivery under way stops walking it.
  mutable std::mutex listener_mutex_;
  std::condition_variable call_ended_;
  std::map<ObjectId, std::vector<ServerMessageListener*>> listeners_;
  std::set<ObjectId> pending_compaction_;
  int dispatch_depth_ = 0;
  bool registry_open_ = false;
  std::uint64_t registry_generation_ = 0;
  std::vector<ServerMessageListener*> calls_in_progress_;

  // Object directory: the indexes hold no references; an object leaves them
  // when its last reference goes (ForgetObject), before it is queued.
  mutable std::recursive_mutex object_cache_mutex_;
  std::map<ObjectId, RemoteObject*> id_cache_;
  std::multimap<ObjectId, RemoteObject*> ancestor_index_;
  std::map<std::string, RemoteObject*> path_cache_;
  std::map<RemoteObject*, Registration> registrations_;
  std::mutex deletion_mutex_;
  std::set<RemoteObject*> deletion_queue_;
  std::vector<std::shared_ptr<ParameterDescriptorRemappingSet>> remapping_sets_;

  // Per-connection services.
  std::unique_ptr<RemoteEventManager> event_manager_;
  std::unique_ptr<RemoteFileSystem> file_system_;
  mutable std::mutex services_mutex_;
  std::shared_ptr<RemoteSoundLibrary> sound_library_;
  std::shared_ptr<RemotePerformanceMixerFeedback> mixer_feedback_;
  std::vector<std::shared_ptr<void>> retired_services_;

  // Sockets: used by the "Client" thread while it runs, by the thread that
  // opens or closes a session otherwise.
  zmq::context_t& context_;
  zmq::socket_t notification_socket_;
  zmq::socket_t wake_socket_;
  std::string wake_endpoint_;
  std::string publish_endpoint_;
  std::string rpc_endpoint_;
  zmq::message_t frame_;
  std::atomic<int> empty_polls_{0};

  std::unique_ptr<rpcline::application> rpc_application_;
  mutable std::mutex stubs_mutex_;
  std::unique_ptr<Stubs> stubs_;
  std::atomic<ConnectResult> last_identify_result_{kNotConnected};

  // Checkpoints: waiters and the ids handled lately, under the waiter lock,
  // which is never held across a request.
  std::mutex waiter_mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::deque<std::uint32_t> recent_checkpoints_;
  std::mutex in_flight_mutex_;
  std::condition_variable in_flight_done_;
  int checkpoints_in_flight_ = 0;
};

}  // namespace Oskavel
