/*
 * Answers DNS-SD calls from records in memory, with an eventfd standing in for each request's
 * socket. A start call fills in a Request and gives it to Open, which stores it and uses its
 * address as the reference. The reply methods pack a callback with its arguments into a closure,
 * Queue adds that to the request and raises the eventfd by one, and ProcessResult takes one unit
 * and runs one closure. Deallocated records are marked but kept until the fake is destroyed, so
 * tests can still inspect them and late uses can be counted. One mutex guards the list and the
 * counters.
 */
#include "fake_dns_sd.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace bonjour_test {

namespace {
// The functions in the table get no object argument, so they find the fake through this pointer.
// It is set before the table is installed and cleared after the table is taken out.
FakeDnsSd* g_fake = nullptr;

FakeDnsSd::Request* FromRef(platform::DnsSdRef ref) { return reinterpret_cast<FakeDnsSd::Request*>(ref); }
}  // namespace

// Filled by position, so the order must match the members of DnsSdApi.
const platform::DnsSdApi FakeDnsSd::kApi{&FakeDnsSd::Browse,        &FakeDnsSd::Resolve,
                                         &FakeDnsSd::Register,      &FakeDnsSd::SockFd,
                                         &FakeDnsSd::ProcessResult, &FakeDnsSd::Deallocate};

FakeDnsSd::FakeDnsSd() {
  g_fake = this;
  platform::SetDnsSd(&kApi);
}

FakeDnsSd::~FakeDnsSd() {
  // The wrapper's thread deallocates released requests after their owners
  // are gone; this fake must outlive that.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // True at once when no request was ever made. After 5 s destruction goes on even if requests
    // are still open.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& request : requests_) {
        if (!request->deallocated) return false;
      }
      return true;
    });
  }
  platform::SetDnsSd(nullptr);
  g_fake = nullptr;
  // Descriptors are closed here and not in Deallocate, because a closed number could be reused for
  // another file while the wrapper's thread still polls it.
  for (auto& request : requests_) {
    if (request->fd >= 0) close(request->fd);
  }
}

void FakeDnsSd::SetAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_ = available;
}

// Read by Open when a resolve starts, so resolves already open get nothing from this. Passing 0
// replies turns the automatic answers off again.
void FakeDnsSd::AnswerResolves(const std::string& host, std::uint16_t port_network, int replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_host_ = host;
  auto_port_ = port_network;
  auto_replies_ = replies;
}

// Deallocated requests are found too. The pointer stays valid until the fake is destroyed: growing
// the vector moves the owning pointers, not the requests.
FakeDnsSd::Request* FakeDnsSd::Last(Kind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if ((*it)->kind == kind) return it->get();
  }
  return nullptr;
}

FakeDnsSd::Request* FakeDnsSd::First(Kind kind, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& request : requests_) {
    if (request->kind == kind && request->name == name) return request.get();
  }
  return nullptr;
}

std::size_t FakeDnsSd::Count(Kind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const auto& request : requests_) count += request->kind == kind ? 1 : 0;
  return count;
}

// Counts every request of the kind since the fake was made, deallocated ones included, not just
// new ones. With two resolves already made, waiting for 2 returns at once and waiting for one more
// means asking for 3.
bool FakeDnsSd::WaitForRequests(Kind kind, std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
    std::size_t made = 0;
    for (const auto& request : requests_) made += request->kind == kind ? 1 : 0;
    return made >= count;
  });
}

std::size_t FakeDnsSd::OpenRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t open = 0;
  for (const auto& request : requests_) open += request->deallocated ? 0 : 1;
  return open;
}

bool FakeDnsSd::Deallocated(const Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return request->deallocated;
}

int FakeDnsSd::UsesAfterDeallocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return uses_after_deallocation_;
}

platform::DnsSdError FakeDnsSd::Open(platform::DnsSdRef* ref, std::unique_ptr<Request> request) {
  *ref = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // The request is destroyed on return and the reference stays null, so a failed start is not
  // counted or found later.
  if (!available_) return platform::kDnsSdErrServiceNotRunning;
  // In semaphore mode each read takes one unit, so three queued replies keep the descriptor
  // readable for three reads; otherwise the first read would take all three and strand two
  // replies. Non-blocking, because ProcessResult reads while holding the mutex.
  request->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  *ref = reinterpret_cast<platform::DnsSdRef>(request.get());
  // Queues directly instead of through Queue, which would lock the mutex already held here. Each
  // closure has its own copy of the host, so a later AnswerResolves does not change it.
  if (request->kind == Kind::kResolve) {
    for (int i = 0; i < auto_replies_; ++i) {
      auto reply = request->resolve_reply;
      void* context = request->context;
      const std::string host = auto_host_;
      const std::uint16_t port = auto_port_;
      request->pending.push_back([=](platform::DnsSdRef own) {
        reply(own, 0, 1, platform::kDnsSdNoError, "", host.c_str(), port, 0, nullptr, context);
      });
      const std::uint64_t one = 1;
      (void)!write(request->fd, &one, sizeof one);
    }
  }
  requests_.push_back(std::move(request));
  changed_.notify_all();
  return platform::kDnsSdNoError;
}

// Adds one closure and one unit together, which keeps the two in step for ProcessResult.
void FakeDnsSd::Queue(Request* request, std::function<void(platform::DnsSdRef)> reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (request->deallocated) return;  // the daemon has forgotten the request
  request->pending.push_back(std::move(reply));
  const std::uint64_t one = 1;
  (void)!write(request->fd, &one, sizeof one);
}

platform::DnsSdError FakeDnsSd::Browse(platform::DnsSdRef* ref, platform::DnsSdFlags flags,
                                       std::uint32_t interface_index, const char* type, const char* domain,
                                       platform::DnsSdBrowseReply reply, void* context) {
  auto request = std::make_unique<Request>();
  request->kind = Kind::kBrowse;
  request->flags = flags;
  request->interface_index = interface_index;
  request->type = type;
  request->domain = domain;
  request->browse_reply = reply;
  request->context = context;
  return g_fake->Open(ref, std::move(request));
}

platform::DnsSdError FakeDnsSd::Resolve(platform::DnsSdRef* ref, platform::DnsSdFlags flags,
                                        std::uint32_t interface_index, const char* name, const char* type,
                                        const char* domain, platform::DnsSdResolveReply reply, void* context) {
  auto request = std::make_unique<Request>();
  request->kind = Kind::kResolve;
  request->flags = flags;
  request->interface_index = interface_index;
  request->name = name;
  request->type = type;
  request->domain = domain;
  request->resolve_reply = reply;
  request->context = context;
  return g_fake->Open(ref, std::move(request));
}

platform::DnsSdError FakeDnsSd::Register(platform::DnsSdRef* ref, platform::DnsSdFlags flags,
                                         std::uint32_t interface_index, const char* name, const char* type,
                                         const char* domain, const char* host, std::uint16_t port,
                                         std::uint16_t txt_length, const void* txt,
                                         platform::DnsSdRegisterReply reply, void* context) {
  auto request = std::make_unique<Request>();
  request->kind = Kind::kRegister;
  request->flags = flags;
  request->interface_index = interface_index;
  request->name = name;
  request->type = type;
  request->domain = domain;
  // Keeps a null host distinguishable from an empty one.
  request->host = host != nullptr ? host : "(null)";
  request->port = port;
  request->txt_length = txt_length;
  request->txt_given = txt != nullptr;
  // Copied by length, since a TXT record may contain zero bytes.
  if (txt != nullptr) request->txt.assign(static_cast<const char*>(txt), txt_length);
  request->register_reply = reply;
  request->context = context;
  return g_fake->Open(ref, std::move(request));
}

int FakeDnsSd::SockFd(platform::DnsSdRef ref) {
  if (ref == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_fake->mutex_);
  if (FromRef(ref)->deallocated) ++g_fake->uses_after_deallocation_;
  return FromRef(ref)->fd;
}

// Delivers at most one reply per call. The closure is moved out under the lock but run after it is
// released, because a callback may start or deallocate requests, and those calls take the same
// mutex.
platform::DnsSdError FakeDnsSd::ProcessResult(platform::DnsSdRef ref) {
  if (ref == nullptr) return platform::kDnsSdErrBadParam;
  Request* request = FromRef(ref);
  std::function<void(platform::DnsSdRef)> reply;
  {
    std::lock_guard<std::mutex> lock(g_fake->mutex_);
    if (request->deallocated) {
      ++g_fake->uses_after_deallocation_;
      return platform::kDnsSdErrBadParam;
    }
    ++request->processed;
    // Returns before the read, so the unit written by Break is never consumed and the descriptor
    // stays readable.
    if (request->broken) return platform::kDnsSdErrUnknown;
    std::uint64_t count = 0;
    // With no unit to take, the read fails at once and the call counts as a success that delivered
    // nothing.
    if (read(request->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return platform::kDnsSdNoError;
    if (request->pending.empty()) return platform::kDnsSdNoError;
    reply = std::move(request->pending.front());
    request->pending.pop_front();
  }
  reply(ref);
  return platform::kDnsSdNoError;
}

// Drops undelivered replies and wakes the destructor's wait. A second deallocation of the same
// request is counted as a use after deallocation.
void FakeDnsSd::Deallocate(platform::DnsSdRef ref) {
  if (ref == nullptr) return;
  std::lock_guard<std::mutex> lock(g_fake->mutex_);
  Request* request = FromRef(ref);
  if (request->deallocated) ++g_fake->uses_after_deallocation_;
  request->deallocated = true;
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  request->deallocated_on = name;
  request->pending.clear();
  g_fake->changed_.notify_all();
}

void FakeDnsSd::BrowseReply(Request* request, platform::DnsSdFlags flags, platform::DnsSdError error,
                            const std::string& name, const std::string& type, const std::string& domain) {
  auto reply = request->browse_reply;
  void* context = request->context;
  // Captures by value: the callback gets pointers into the closure's own strings, which must
  // outlive this call until the wrapper's thread delivers them.
  Queue(request, [=](platform::DnsSdRef ref) {
    reply(ref, flags, 1, error, name.c_str(), type.c_str(), domain.c_str(), context);
  });
}

void FakeDnsSd::ResolveReply(Request* request, platform::DnsSdError error, const std::string& host,
                             std::uint16_t port_network, const std::string& txt) {
  auto reply = request->resolve_reply;
  void* context = request->context;
  // The only dot added is the one after the name, so the type must bring its own: "A",
  // "_ulda-synth._tcp." and "local." give "A._ulda-synth._tcp.local.".
  const std::string full_name = request->name + "." + request->type + request->domain;
  Queue(request, [=](platform::DnsSdRef ref) {
    reply(ref, 0, 1, error, full_name.c_str(), host.c_str(), port_network, static_cast<std::uint16_t>(txt.size()),
          reinterpret_cast<const unsigned char*>(txt.data()), context);
  });
}

// Reports success, with error 0, but null names, to exercise a reply that has no host to copy.
void FakeDnsSd::ResolveReplyWithoutHost(Request* request) {
  auto reply = request->resolve_reply;
  void* context = request->context;
  Queue(request, [=](platform::DnsSdRef ref) { reply(ref, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, context); });
}

// Replies still pending are no longer delivered, since ProcessResult checks the flag first. The
// write wakes a thread polling the descriptor.
void FakeDnsSd::Break(Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  request->broken = true;
  const std::uint64_t one = 1;
  (void)!write(request->fd, &one, sizeof one);
}

int FakeDnsSd::Processed(const Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return request->processed;
}

// Echoes the name, type and domain given at registration, as they were when the reply was queued.
void FakeDnsSd::RegisterReply(Request* request, platform::DnsSdError error) {
  auto reply = request->register_reply;
  void* context = request->context;
  const std::string name = request->name, type = request->type, domain = request->domain;
  Queue(request, [=](platform::DnsSdRef ref) {
    reply(ref, 0, error, name.c_str(), type.c_str(), domain.c_str(), context);
  });
}

}  // namespace bonjour_test
