#pragma once
// One DNS-SD service: found by a browser (which owns it), or made to be
// published. It resolves to a host target, port and TXT record, and can be
// announced. Results reach the delegate on the "Bonjour" thread.
//
// Resolve, Publish, Stop, SetDelegate and destruction may be called on the
// user's thread or from a delegate on the "Bonjour" thread. Stop and
// destruction wait for a reply being delivered to this service at that
// moment. The resolved fields may be read on any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/dnssd/DnsSd.h"

namespace Bonjour {

class ServiceBrowser;

class Service {
 public:
  // Every operation does nothing unless overridden.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Publish is about to register the service.
    virtual void WillPublish(Service* service) {}
    // The registration could not be made, or its reply carried an error.
    virtual void DidNotPublish(Service* service) {}
    virtual void DidPublish(Service* service) {}
    // The resolve could not be started, a reply carried an error, or the
    // reply's host target is not one the librarian can connect to.
    virtual void DidNotResolve(Service* service) {}
    // A resolve reply succeeded; the fields are already updated.
    virtual void DidResolve(Service* service) {}
    // Stop (or destruction) ended a running resolve or publish.
    virtual void DidStop(Service* service) {}
  };

  class Resolver;
  class Publisher;

  // A service reported by a browser.
  Service(const std::string& domain, const std::string& type, const std::string& name);
  // A service to publish on `port`.
  Service(const std::string& domain, const std::string& type, const std::string& name, std::uint16_t port);
  // Stops as Stop does.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Null restores the built-in delegate that does nothing.
  void SetDelegate(Delegate* delegate);

  // Starts resolving unless a resolve runs; never waits (the timeout has no
  // effect). The resolve stays open until Stop: later replies update the
  // fields and tell the delegate again.
  void Resolve(int timeout_ms);
  // True at once when resolved; otherwise starts resolving when no resolve
  // runs and waits up to `timeout_ms` for a successful reply.
  bool ResolveAndWait(int timeout_ms);
  // Registers the service unless a publish runs.
  void Publish(std::uint32_t flags);
  // Ends a running resolve and publish.
  void Stop();

  const std::string& GetDomain() const { return domain_; }
  const std::string& GetType() const { return type_; }
  const std::string& GetName() const { return name_; }
  // Empty until resolved.
  std::string GetHostTarget() const;
  // In host byte order; 0 until resolved for a found service.
  std::uint16_t GetPort() const;
  // The TXT record's bytes; empty until resolved.
  std::string GetTxtRecord() const;
  bool IsResolved() const;

 private:
  friend class ServiceBrowser;
  friend class Resolver;
  friend class Publisher;

  void HandleResolveReply(platform::DnsSdError error, const char* host_target, std::uint16_t port,
                          std::uint16_t txt_length, const unsigned char* txt);
  void HandleRegisterReply(platform::DnsSdError error);
  Delegate& CurrentDelegate() const { return *delegate_.load(std::memory_order_acquire); }

  const std::string domain_;
  const std::string type_;
  const std::string name_;

  // The fields a resolve reply changes, and the resolved event.
  mutable std::mutex fields_mutex_;
  std::condition_variable resolved_event_;
  std::string host_target_;
  std::string txt_record_;
  std::uint16_t port_ = 0;
  bool resolved_ = false;

  std::atomic<Delegate*> delegate_;

  // Guards the two handler links; never held while a delegate is called.
  std::mutex handlers_mutex_;
  Publisher* publisher_ = nullptr;  // held with one reference
  Resolver* resolver_ = nullptr;    // held with one reference

  // Add replies not yet matched by removals (the browser's, under its lock).
  int browse_count_ = 0;
};

}  // namespace Bonjour
