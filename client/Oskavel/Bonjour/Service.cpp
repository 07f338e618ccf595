/*
 * Turns DNS-SD resolves and registrations for one service into field updates and delegate calls.
 * Resolve and Publish each make a reference-counted request, list it with the "Bonjour" thread
 * through Register and keep it as a link that Stop takes back. Replies enter on that thread
 * through a static callback, which locks the request and forwards to the service while the owner
 * link is set. Links and resolved fields have separate mutexes, and neither is held across a
 * delegate call. Ending a request takes Unlink first, then Release.
 */
#include "Oskavel/Bonjour/Service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "Oskavel/Bonjour/ProcessResultHandler.h"
#include "platform/dnssd/DnsSdNames.h"

namespace Bonjour {

namespace {

Service::Delegate& BuiltInDelegate() {
  static Service::Delegate delegate;
  return delegate;
}

}  // namespace

// The resolve request of a service.
class Service::Resolver : public ProcessResultHandler {
 public:
  explicit Resolver(Service* owner) : owner_(owner) {}

  void StartResolve(const Service& service) {
    // The resolver passes itself as the callback's context, so it must live as long as the
    // request, which the base destructor ends.
    api_.resolve(&service_ref_, 0, 0, service.name_.c_str(), service.type_.c_str(), service.domain_.c_str(),
                 &ResolveReply, this);
  }

  // Waits for a reply being delivered on another thread; on the delivering thread itself the
  // recursive lock lets a delegate get here through Stop.
  void Unlink() {
    std::lock_guard<std::recursive_mutex> lock(delivery_mutex_);
    owner_ = nullptr;
  }

 private:
  static void ResolveReply(platform::DnsSdRef, platform::DnsSdFlags, std::uint32_t, platform::DnsSdError error,
                           const char*, const char* host_target, std::uint16_t port, std::uint16_t txt_length,
                           const unsigned char* txt, void* context) {
    auto* self = static_cast<Resolver*>(context);
    // This mutex belongs to the resolver, so it can still be unlocked after a delegate has
    // destroyed the service: the last release only queues the resolver for deletion by this same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(self->delivery_mutex_);
    if (self->owner_ != nullptr) self->owner_->HandleResolveReply(error, host_target, port, txt_length, txt);
  }

  Service* owner_;  // guarded by delivery_mutex_
};

// The registration request of a service.
class Service::Publisher : public ProcessResultHandler {
 public:
  explicit Publisher(Service* owner) : owner_(owner) {}

  void StartRegister(const Service& service, std::uint32_t flags, const std::string& host_target,
                     std::uint16_t port, const std::string& txt_record) {
    // Clamped before narrowing: 70000 bytes become 65535, where a bare cast would wrap to 4464.
    const auto txt_length = static_cast<std::uint16_t>(std::min<std::size_t>(txt_record.size(), 0xFFFF));
    api_.register_service(&service_ref_, flags, 0, service.name_.c_str(), service.type_.c_str(),
                          service.domain_.c_str(), host_target.c_str(), htons(port), txt_length,
                          txt_length > 0 ? txt_record.data() : nullptr, &RegisterReply, this);
  }

  void Unlink() {
    std::lock_guard<std::recursive_mutex> lock(delivery_mutex_);
    owner_ = nullptr;
  }

 private:
  static void RegisterReply(platform::DnsSdRef, platform::DnsSdFlags, platform::DnsSdError error, const char*,
                            const char*, const char*, void* context) {
    auto* self = static_cast<Publisher*>(context);
    std::lock_guard<std::recursive_mutex> lock(self->delivery_mutex_);
    if (self->owner_ != nullptr) self->owner_->HandleRegisterReply(error);
  }

  Service* owner_;  // guarded by delivery_mutex_
};

Service::Service(const std::string& domain, const std::string& type, const std::string& name)
    : domain_(domain), type_(type), name_(name), delegate_(&BuiltInDelegate()) {}

Service::Service(const std::string& domain, const std::string& type, const std::string& name, std::uint16_t port)
    : Service(domain, type, name) {
  port_ = port;
}

// A request still running makes Stop call DidStop from here, so the delegate must outlive the
// service or be replaced first.
Service::~Service() { Stop(); }

// Does not wait for a call already running on the old delegate.
void Service::SetDelegate(Delegate* delegate) {
  delegate_.store(delegate != nullptr ? delegate : &BuiltInDelegate(), std::memory_order_release);
}

void Service::Resolve(int) {
  std::unique_lock<std::mutex> lock(handlers_mutex_);
  if (resolver_ != nullptr) return;
  {
    std::lock_guard<std::mutex> fields(fields_mutex_);
    // A new resolve forgets the earlier success, but the old host target, port and TXT record stay
    // readable until a reply replaces them.
    resolved_ = false;
  }
  auto* resolver = new Resolver(this);
  // The count starts at zero; this reference is the one that Stop or the failure path gives back.
  resolver->Retain();
  resolver->StartResolve(*this);
  if (!resolver->Register()) {
    // Unlocked first because the delegate may call Resolve or Stop, which take this non-recursive
    // mutex.
    lock.unlock();
    resolver->Unlink();
    resolver->Release();
    // Without DNS-SD the service cannot resolve; a later Resolve tries again.
    CurrentDelegate().DidNotResolve(this);
    return;
  }
  // Stored before the lock is dropped, so a Stop called from an early reply waits and then finds
  // the link.
  resolver_ = resolver;
}

bool Service::ResolveAndWait(int timeout_ms) {
  if (IsResolved()) return true;
  Resolve(timeout_ms);
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    if (resolver_ == nullptr) return false;  // could not start
  }
  std::unique_lock<std::mutex> fields(fields_mutex_);
  // The predicate catches a reply that came before the wait began. Failed replies and Stop do not
  // end the wait early. On the "Bonjour" thread it would block the very delivery it waits for.
  resolved_event_.wait_for(fields, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                           [this] { return resolved_; });
  return resolved_;
}

void Service::Publish(std::uint32_t flags) {
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    if (publisher_ != nullptr) return;
  }
  CurrentDelegate().WillPublish(this);
  // WillPublish ran unlocked and may have published already, hence the second check.
  std::unique_lock<std::mutex> lock(handlers_mutex_);
  if (publisher_ != nullptr) return;  // published from the delegate
  std::string host_target, txt_record;
  std::uint16_t port;
  {
    std::lock_guard<std::mutex> fields(fields_mutex_);
    host_target = host_target_;
    txt_record = txt_record_;
    port = port_;
  }
  auto* publisher = new Publisher(this);
  publisher->Retain();
  publisher->StartRegister(*this, flags, host_target, port, txt_record);
  if (!publisher->Register()) {
    lock.unlock();
    publisher->Unlink();
    publisher->Release();
    CurrentDelegate().DidNotPublish(this);
    return;
  }
  publisher_ = publisher;
}

void Service::Stop() {
  Resolver* resolver;
  Publisher* publisher;
  {
    // The exchange lets just one caller release each request. Unlink must wait until this lock is
    // dropped: a reply holds its delivery lock while its delegate may ask for this one, and the
    // opposite order could deadlock.
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    resolver = std::exchange(resolver_, nullptr);
    publisher = std::exchange(publisher_, nullptr);
  }
  if (resolver == nullptr && publisher == nullptr) return;
  if (resolver != nullptr) {
    resolver->Unlink();
    resolver->Release();
  }
  if (publisher != nullptr) {
    publisher->Unlink();
    publisher->Release();
  }
  CurrentDelegate().DidStop(this);
}

std::string Service::GetHostTarget() const {
  std::lock_guard<std::mutex> lock(fields_mutex_);
  return host_target_;
}

std::uint16_t Service::GetPort() const {
  std::lock_guard<std::mutex> lock(fields_mutex_);
  return port_;
}

std::string Service::GetTxtRecord() const {
  std::lock_guard<std::mutex> lock(fields_mutex_);
  return txt_record_;
}

bool Service::IsResolved() const {
  std::lock_guard<std::mutex> lock(fields_mutex_);
  return resolved_;
}

void Service::HandleResolveReply(platform::DnsSdError error, const char* host_target, std::uint16_t port,
                                 std::uint16_t txt_length, const unsigned char* txt) {
  if (error != platform::kDnsSdNoError) {
    CurrentDelegate().DidNotResolve(this);
    // The wrapper's failures go where its other failure texts go.
    std::fprintf(stderr, "DNSServiceResolve Error #%d\n", static_cast<int>(error));
    return;
  }
  // The host target comes from the network and ends up in an endpoint.
  if (host_target == nullptr || !platform::IsUsableHostTarget(host_target)) {
    CurrentDelegate().DidNotResolve(this);
    return;
  }
  {
    // A rejected reply has returned by now, leaving earlier fields intact. The lock ends before
    // the delegate call, since the getters take it too.
    std::lock_guard<std::mutex> lock(fields_mutex_);
    host_target_ = host_target;
    port_ = ntohs(port);
    // The explicit length keeps zero bytes inside the record.
    txt_record_.assign(txt != nullptr ? reinterpret_cast<const char*>(txt) : "", txt != nullptr ? txt_length : 0);
    resolved_ = true;
  }
  resolved_event_.notify_all();
  // Last step, because the delegate may destroy this service.
  CurrentDelegate().DidResolve(this);
}

void Service::HandleRegisterReply(platform::DnsSdError error) {
  if (error != platform::kDnsSdNoError) {
    CurrentDelegate().DidNotPublish(this);
  } else {
    CurrentDelegate().DidPublish(this);
  }
}

}  // namespace Bonjour
