#pragma once
// A DNS-SD daemon of the test's own behind the platform's seam. Each request
// the wrapper makes is recorded; the test queues replies on it, which the
// wrapper's "Bonjour" thread delivers one per ProcessResult, in order, as
// the daemon's socket would have them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/DnsSd.h"

namespace bonjour_test {

class FakeDnsSd {
 public:
  enum class Kind { kBrowse, kResolve, kRegister };

  struct Request {
    Kind kind;
    platform::DnsSdFlags flags = 0;
    std::uint32_t interface_index = 0;
    std::string name, type, domain, host;
    std::uint16_t port = 0;  // network byte order, as passed
    std::uint16_t txt_length = 0;
    bool txt_given = false;
    std::string txt;
    platform::DnsSdBrowseReply browse_reply = nullptr;
    platform::DnsSdResolveReply resolve_reply = nullptr;
    platform::DnsSdRegisterReply register_reply = nullptr;
    void* context = nullptr;
    int fd = -1;
    bool deallocated = false;
    bool broken = false;
    int processed = 0;  // ProcessResult calls
    std::string deallocated_on;  // the name of the thread that deallocated it
    std::deque<std::function<void(platform::DnsSdRef)>> pending;
  };

  // Puts itself behind the seam; the destructor waits (up to 5 s) until every
  // request has been deallocated and puts the environment's choice back. One
  // at a time, made before and destroyed after everything that uses it.
  FakeDnsSd();
  ~FakeDnsSd();
  FakeDnsSd(const FakeDnsSd&) = delete;
  FakeDnsSd& operator=(const FakeDnsSd&) = delete;

  // Without a daemon every start call fails and leaves no reference.
  void SetAvailable(bool available);
  // Every resolve made from now on is answered at once with `replies`
  // successful replies giving this host and port (network byte order).
  void AnswerResolves(const std::string& host, std::uint16_t port_network, int replies);

  // The last request of a kind, or null.
  Request* Last(Kind kind);
  // The first request of a kind for a service name, or null.
  Request* First(Kind kind, const std::string& name);
  // Waits up to 5 s for the count of requests of a kind to reach `count`.
  bool WaitForRequests(Kind kind, std::size_t count);
  std::size_t Count(Kind kind);
  std::size_t OpenRequests();
  bool Deallocated(const Request* request);
  int Processed(const Request* request);
  // Calls of ProcessResult or SockFd on a request after its deallocation.
  int UsesAfterDeallocation();

  // Replies queued on a request, delivered in this order.
  void BrowseReply(Request* request, platform::DnsSdFlags flags, platform::DnsSdError error, const std::string& name,
                   const std::string& type = "_ulda-synth._tcp.", const std::string& domain = "local.");
  void ResolveReply(Request* request, platform::DnsSdError error, const std::string& host, std::uint16_t port_network,
                    const std::string& txt = std::string(1, '\0'));
  // A resolve reply without a host target at all.
  void ResolveReplyWithoutHost(Request* request);
  void RegisterReply(Request* request, platform::DnsSdError error);
  // The connection behind a request fails: its socket stays readable and
  // ProcessResult answers with an error from now on.
  void Break(Request* request);

 private:
  static platform::DnsSdError Browse(platform::DnsSdRef* ref, platform::DnsSdFlags flags, std::uint32_t interface_index,
                                     const char* type, const char* domain, platform::DnsSdBrowseReply reply,
                                     void* context);
  static platform::DnsSdError Resolve(platform::DnsSdRef* ref, platform::DnsSdFlags flags,
                                      std::uint32_t interface_index, const char* name, const char* type,
                                      const char* domain, platform::DnsSdResolveReply reply, void* context);
  static platform::DnsSdError Register(platform::DnsSdRef* ref, platform::DnsSdFlags flags,
                                       std::uint32_t interface_index, const char* name, const char* type,
                                       const char* domain, const char* host, std::uint16_t port,
                                       std::uint16_t txt_length, const void* txt, platform::DnsSdRegisterReply reply,
                                       void* context);
  static int SockFd(platform::DnsSdRef ref);
  static platform::DnsSdError ProcessResult(platform::DnsSdRef ref);
  static void Deallocate(platform::DnsSdRef ref);

  platform::DnsSdError Open(platform::DnsSdRef* ref, std::unique_ptr<Request> request);
  void Queue(Request* request, std::function<void(platform::DnsSdRef)> reply);

  static const platform::DnsSdApi kApi;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool available_ = true;
  std::string auto_host_;
  std::uint16_t auto_port_ = 0;
  int auto_replies_ = 0;
  int uses_after_deallocation_ = 0;
  std::vector<std::unique_ptr<Request>> requests_;
};

}  // namespace bonjour_test
