#pragma once
// A fake instrument for robustness tests: it stands between a client and a
// real instrument (an in-process emulator), on loopback ports of its own,
// and passes everything through except what a test tells it to spoil.
//
//   requests   client -> ROUTER (port P) -> one DEALER per client -> instrument
//   replies    instrument -> DEALER -> (fault of the method) -> ROUTER -> client
//   notices    instrument PUB -> SUB -> XPUB (port P + 1) -> client, with
//              injected frames in between
//
// Faults are chosen by service and method name (the short names of the
// request header, "SoundLibraryService", "CountResults"): replace the reply's
// frames, change them, delay them, drop them (silence), send them more than
// once. Notifications can be injected one by one or at a rate, and the
// connection dropped (both ports closed) and restored on the same ports.
//
// Everything runs on one thread of its own; the methods may be called from
// any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.hpp>

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace testsupport {

class FaultyInstrument {
 public:
  // The frames of a reply after the client's envelope (identity, delimiter,
  // event id): the response header, then the payload when there is one.
  using Frames = std::vector<std::string>;

  struct Fault {
    // The reply's frames become these.
    std::optional<Frames> replace;
    // Or the instrument's own reply frames are changed by this (after
    // `replace`, when both are given).
    std::function<void(Frames*)> mutate;
    // Held this long before it goes to the client.
    int delay_ms = 0;
    // Never sent: the instrument falls silent for this method.
    bool drop = false;
    // Sent this many times more.
    int duplicates = 0;
  };

  // Proxies the instrument at these endpoints ("tcp://127.0.0.1:5000" and
  // its notification endpoint). Binds a free pair of loopback ports.
  FaultyInstrument(std::string instrument_rpc_endpoint, std::string instrument_notification_endpoint);
  ~FaultyInstrument();
  FaultyInstrument(const FaultyInstrument&) = delete;
  FaultyInstrument& operator=(const FaultyInstrument&) = delete;

  // Requests on this port, notifications on the next one.
  int rpc_port() const { return rpc_port_; }
  std::string rpc_endpoint() const;
  std::string notification_endpoint() const;

  void SetFault(const std::string& service, const std::string& method, Fault fault);
  void ClearFaults();
  // Requests of the method that reached the proxy.
  std::size_t Requests(const std::string& service, const std::string& method) const;

  // An OK reply carrying `payload`; an APPLICATION_ERROR reply.
  static Frames OkReply(const std::string& payload);
  static Frames OkReply(const google::protobuf::MessageLite& payload);
  static Frames ErrorReply(int application_error, const std::string& text);

  // Notifications toward the client, in order with those passed through.
  void Inject(std::string frame);
  void Inject(const google::protobuf::MessageLite& notification);
  // Injects `make(0)`, `make(1)`, ... up to `count` frames, `per_second`
  // of them a second; 0 is as fast as the client's socket takes them.
  // Returns at once; a new call or StopInjecting ends the one before.
  void InjectAtRate(std::function<std::string(std::uint64_t)> make, std::uint64_t count, double per_second);
  void StopInjecting();
  // Frames injected so far (by Inject and InjectAtRate together).
  std::uint64_t injected() const { return injected_.load(); }
  // Whether the instrument's own notifications reach the client.
  void SetForwardingNotifications(bool forward);

  // Closes both ports: the client's connections break, replies under way
  // and queued notifications are lost. RestoreConnection binds the same
  // ports again; the client's sockets reconnect by themselves.
  void DropConnection();
  void RestoreConnection();

 private:
  struct Pending;
  struct Injection;
  struct Upstream;
  class Loop;

  // Runs `work` on the proxy thread and waits for it.
  void RunOnLoop(std::function<void()> work);

  const std::string instrument_rpc_;
  const std::string instrument_notifications_;
  int rpc_port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Fault> faults_;
  std::map<std::pair<std::string, std::string>, std::size_t> requests_;
  std::atomic<std::uint64_t> injected_{0};

  std::unique_ptr<Loop> loop_;
};

}  // namespace testsupport
