/*
 * Answers browse and resolve requests from a list of services held in memory, with no daemon.
 * Browse and Resolve queue their replies as closures on a StaticRequest, whose event descriptor
 * becomes readable; each ProcessResult call then delivers at most one of them on the calling
 * thread. Open browses are also kept in a shared list, through which WithdrawStaticService queues
 * removals. Where locks nest, the browse lock is taken first, then the service lock or a request's
 * own.
 */
#include "platform/dnssd/StaticDnsSd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dnssd/DnsSdNames.h"

namespace platform {

namespace {

constexpr std::string_view kLocalDomain = "local.";

// Never destroyed, like the other state below: the "Bonjour" thread may still
// browse, resolve or deallocate while the process exits.
std::mutex& g_services_mutex = *new std::mutex;
std::vector<StaticService>& g_services = *new std::vector<StaticService>;

// Returns a copy, so callers can go through the services without holding the lock.
std::vector<StaticService> Services() {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  return g_services;
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
  // Five digits keep the value at 99999 or less, so the sum cannot overflow. Leading zeros are
  // accepted: "00080" gives 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned int>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool IsLocalDomain(const char* domain) {
  // A missing domain counts as local, like an empty one.
  if (domain == nullptr) return true;
  const std::string_view text(domain);
  return text.empty() || text == "local" || text == kLocalDomain;
}

// The forms a daemon reports: fully qualified, with the final dot.
std::string Qualified(std::string_view name) {
  std::string text(name);
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

// Escapes dots and backslashes in the name, so that they are not taken for label borders: "A.B"
// with "_x._tcp." gives "A\.B._x._tcp.local.". The type must already end with its dot.
std::string FullName(const std::string& name, const std::string& type) {
  std::string text;
  for (const char c : name) {
    if (c == '.' || c == '\\') text += '\\';
    text += c;
  }
  return text + "." + type + std::string(kLocalDomain);
}

std::uint32_t LoopbackIndex() {
  const unsigned int index = if_nametoindex("lo");
  // if_nametoindex returns 0 on failure, and in dns_sd 0 stands for any interface, so it is not
  // reported.
  return index != 0 ? index : 1;
}

// One request: replies waiting to be delivered, and an event descriptor that
// counts them, so that it is readable while any waits. A browse also keeps
// what a later withdrawal needs to tell it.
struct StaticRequest {
  int fd = -1;
  // Guards pending. The browse fields need no lock, as they are set before the request enters
  // g_browses and stay unchanged after that.
  std::mutex mutex;
  std::deque<std::function<void(DnsSdRef)>> pending;
  DnsSdBrowseReply browse_reply = nullptr;
  void* browse_context = nullptr;
  std::string browse_type;

  void Queue(std::function<void(DnsSdRef)> reply) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(std::move(reply));
    }
    // Written after the push, so a thread woken by the descriptor finds the reply in the queue.
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
};

StaticRequest* FromRef(DnsSdRef ref) { return reinterpret_cast<StaticRequest*>(ref); }

// The browses not yet deallocated, which a withdrawal reaches. Taken before a
// request's own lock, never after it.
std::mutex& g_browses_mutex = *new std::mutex;
// Holds plain pointers that it does not own: Browse adds them, and Deallocate takes them out
// before deleting the request.
std::vector<StaticRequest*>& g_browses = *new std::vector<StaticRequest*>;

// A new request on success; null when no descriptor could be made.
StaticRequest* NewRequest() {
  auto request = std::make_unique<StaticRequest>();
  // In semaphore mode each read takes one off the count, so three queued replies keep the
  // descriptor readable for three reads. Non-blocking mode lets ProcessResult return when nothing
  // waits.
  request->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (request->fd < 0) return nullptr;
  return request.release();
}

DnsSdError Browse(DnsSdRef* ref, DnsSdFlags, std::uint32_t, const char* type, const char* domain,
                  DnsSdBrowseReply reply, void* context) {
  if (ref == nullptr) return kDnsSdErrBadParam;
  *ref = nullptr;
  if (reply == nullptr || type == nullptr || *type == '\0') return kDnsSdErrBadParam;
  StaticRequest* request = NewRequest();
  if (request == nullptr) return kDnsSdErrUnknown;
  // A browse of another domain still succeeds, but it gets no replies and is not listed for
  // withdrawals.
  if (IsLocalDomain(domain)) {
    request->browse_reply = reply;
    request->browse_context = context;
    request->browse_type = Qualified(type);
    // The list is read and the browse listed under one lock, so a withdrawal
    // either finds the service in the list read here or finds this browse.
    std::lock_guard<std::mutex> browses(g_browses_mutex);
    const std::vector<StaticService> services = Services();
    const std::string reported_type = request->browse_type;
    const std::uint32_t interface_index = LoopbackIndex();
    // Services carry no type of their own here, so the whole list is reported under whatever type
    // was asked for.
    for (std::size_t i = 0; i < services.size(); ++i) {
      // With three services the flags are 3, 3 and 2: the last reply tells the caller that no more
      // are coming.
      const DnsSdFlags flags = kDnsSdFlagsAdd | (i + 1 < services.size() ? kDnsSdFlagsMoreComing : 0);
      // Everything is captured by value, because the reply runs later, when these locals are gone.
      request->Queue([=, name = services[i].name](DnsSdRef own) {
        reply(own, flags, interface_index, kDnsSdNoError, name.c_str(), reported_type.c_str(),
              std::string(kLocalDomain).c_str(), context);
      });
    }
    // Listed after its add replies are queued, so a withdrawal's removal lands behind them.
    g_browses.push_back(request);
  }
  *ref = reinterpret_cast<DnsSdRef>(request);
  return kDnsSdNoError;
}

DnsSdError Resolve(DnsSdRef* ref, DnsSdFlags, std::uint32_t, const char* name, const char* type, const char* domain,
                   DnsSdResolveReply reply, void* context) {
  if (ref == nullptr) return kDnsSdErrBadParam;
  *ref = nullptr;
  if (reply == nullptr || name == nullptr || type == nullptr || *type == '\0') return kDnsSdErrBadParam;
  StaticRequest* request = NewRequest();
  if (request == nullptr) return kDnsSdErrUnknown;
  if (IsLocalDomain(domain)) {
    // A name that is not listed is no error: the request opens, but its descriptor never becomes
    // readable.
    for (const StaticService& service : Services()) {
      if (service.name != name) continue;
      // An empty TXT record travels as one empty string, a single 0 byte.
      request->Queue([=, full_name = FullName(service.name, Qualified(type)), host = service.host,
                      port = htons(service.port), interface_index = LoopbackIndex()](DnsSdRef own) {
        static const unsigned char kEmptyTxt[1] = {0};
        reply(own, 0, interface_index, kDnsSdNoError, full_name.c_str(), host.c_str(), port, 1, kEmptyTxt,
              context);
      });
      break;
    }
  }
  *ref = reinterpret_cast<DnsSdRef>(request);
  return kDnsSdNoError;
}

DnsSdError Register(DnsSdRef* ref, DnsSdFlags, std::uint32_t, const char*, const char*, const char*, const char*,
                    std::uint16_t, std::uint16_t, const void*, DnsSdRegisterReply, void*) {
  // Registering is refused, yet the reference is cleared as after any failed start call.
  if (ref != nullptr) *ref = nullptr;
  return kDnsSdErrUnsupported;
}

int SockFd(DnsSdRef ref) { return ref != nullptr ? FromRef(ref)->fd : -1; }

DnsSdError ProcessResult(DnsSdRef ref) {
  StaticRequest* request = FromRef(ref);
  if (request == nullptr) return kDnsSdErrBadParam;
  std::uint64_t count = 0;
  // Takes one count, which stands for one reply. EAGAIN means that nothing waits, and this is
  // reported as success.
  if (read(request->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
    return errno == EAGAIN ? kDnsSdNoError : kDnsSdErrUnknown;
  }
  std::function<void(DnsSdRef)> reply;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (request->pending.empty()) return kDnsSdNoError;
    reply = std::move(request->pending.front());
    request->pending.pop_front();
  }
  // The reply was moved out and runs without the lock, and the request is not touched afterwards,
  // so the reply may deallocate its own request.
  reply(ref);
  return kDnsSdNoError;
}

void Deallocate(DnsSdRef ref) {
  StaticRequest* request = FromRef(ref);
  if (request == nullptr) return;
  {
    // Waits for a running withdrawal and takes the request off the list before it is freed, so
    // that no removal is queued on a deleted request.
    std::lock_guard<std::mutex> browses(g_browses_mutex);
    g_browses.erase(std::remove(g_browses.begin(), g_browses.end(), request), g_browses.end());
  }
  close(request->fd);
  delete request;
}

constexpr DnsSdApi kStaticApi{&Browse, &Resolve, &Register, &SockFd, &ProcessResult, &Deallocate};

}  // namespace

// Reads "name@host:port" entries parted by ';' and skips those that do not fit.
// "Desk@host1:80;bad;Desk@host2:81" gives one service, Desk on host1 with port 80: "bad" has no
// '@', and the second Desk repeats a name.
std::vector<StaticService> ParseStaticServices(std::string_view text) {
  std::vector<StaticService> services;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view entry = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    // The last '@' divides the entry, since a service name may contain one and a host may not.
    const std::size_t at = entry.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, at);
    const std::string_view address = entry.substr(at + 1);
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) continue;
    StaticService service;
    if (!IsUsableServiceName(name) || !IsUsableHostTarget(address.substr(0, colon)) ||
        !ParsePort(address.substr(colon + 1), service.port)) {
      continue;
    }
    service.name = std::string(name);
    service.host = std::string(address.substr(0, colon));
    bool listed = false;
    for (const StaticService& earlier : services) listed = listed || earlier.name == service.name;
    if (!listed) services.push_back(std::move(service));
  }
  return services;
}

// Replaces the whole list without telling open browses; only a withdrawal queues removals.
void SetStaticServices(std::vector<StaticService> services) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  g_services = std::move(services);
}

bool WithdrawStaticService(const std::string& name) {
  // Held to the end, so no browse can open or be freed between the erase and the queueing. Browse
  // takes the two locks in the same order, which prevents a deadlock.
  std::lock_guard<std::mutex> browses(g_browses_mutex);
  {
    std::lock_guard<std::mutex> lock(g_services_mutex);
    const auto listed = std::find_if(g_services.begin(), g_services.end(),
                                     [&name](const StaticService& service) { return service.name == name; });
    // An unknown name changes nothing and sends no removal.
    if (listed == g_services.end()) return false;
    g_services.erase(listed);
  }
  // A removal is an add reply without the add flag, as a daemon sends it.
  const std::uint32_t interface_index = LoopbackIndex();
  for (StaticRequest* request : g_browses) {
    // Each browse hears of the removal under the type it asked for. The name is copied into the
    // closure, as the caller's string may be gone by the time of delivery.
    request->Queue([=, reply = request->browse_reply, context = request->browse_context,
                    type = request->browse_type](DnsSdRef own) {
      reply(own, 0, interface_index, kDnsSdNoError, name.c_str(), type.c_str(), std::string(kLocalDomain).c_str(),
            context);
    });
  }
  return true;
}

const DnsSdApi& StaticDnsSd() { return kStaticApi; }

}  // namespace platform
