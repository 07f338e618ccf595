#pragma once
// The seam between the client's DNS-SD wrapper and whatever answers its
// requests: a table of the six calls the wrapper makes, in the shape of the
// dns_sd interface. Avahi's compatibility library stands behind it normally,
// a static list of services when VORNALITH_DNSSD_STATIC is set, and tests put
// a fake of their own behind it.
//
// A request is a reference that the start call fills in. Its socket becomes
// readable when replies wait; ProcessResult then delivers them by calling
// the reply function on the calling thread. Deallocate ends the request; no
// reply is delivered after it.
#include <cstdint>

namespace platform {

struct DnsSdRequest;
using DnsSdRef = DnsSdRequest*;
using DnsSdError = std::int32_t;
using DnsSdFlags = std::uint32_t;

constexpr DnsSdFlags kDnsSdFlagsMoreComing = 0x1;
constexpr DnsSdFlags kDnsSdFlagsAdd = 0x2;

constexpr DnsSdError kDnsSdNoError = 0;
constexpr DnsSdError kDnsSdErrUnknown = -65537;
constexpr DnsSdError kDnsSdErrBadParam = -65540;
constexpr DnsSdError kDnsSdErrUnsupported = -65544;
constexpr DnsSdError kDnsSdErrServiceNotRunning = -65563;

using DnsSdBrowseReply = void (*)(DnsSdRef ref, DnsSdFlags flags, std::uint32_t interface_index, DnsSdError error,
                                  const char* name, const char* type, const char* domain, void* context);
// `port` in network byte order.
using DnsSdResolveReply = void (*)(DnsSdRef ref, DnsSdFlags flags, std::uint32_t interface_index, DnsSdError error,
                                   const char* full_name, const char* host_target, std::uint16_t port,
                                   std::uint16_t txt_length, const unsigned char* txt, void* context);
using DnsSdRegisterReply = void (*)(DnsSdRef ref, DnsSdFlags flags, DnsSdError error, const char* name,
                                    const char* type, const char* domain, void* context);

// Every implementation accepts a null reference in sock_fd (-1),
// process_result (an error) and deallocate (nothing happens). A start call
// that fails leaves the reference null.
struct DnsSdApi {
  DnsSdError (*browse)(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* type,
                       const char* domain, DnsSdBrowseReply reply, void* context);
  DnsSdError (*resolve)(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* name,
                        const char* type, const char* domain, DnsSdResolveReply reply, void* context);
  // `port` in network byte order; `txt` may be null when `txt_length` is 0.
  DnsSdError (*register_service)(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* name,
                                 const char* type, const char* domain, const char* host, std::uint16_t port,
                                 std::uint16_t txt_length, const void* txt, DnsSdRegisterReply reply,
                                 void* context);
  int (*sock_fd)(DnsSdRef ref);
  DnsSdError (*process_result)(DnsSdRef ref);
  void (*deallocate)(DnsSdRef ref);
};

// The table in use. On first use it is chosen from the environment: the
// static source when VORNALITH_DNSSD_STATIC is set and not empty, else Avahi (with
// AVAHI_COMPAT_NOWARN set first, so the library prints nothing of its own).
const DnsSdApi& CurrentDnsSd();

// Puts another table behind the seam (tests); null chooses from the
// environment again at the next use. Requests already open keep the table
// they were made with.
void SetDnsSd(const DnsSdApi* api);

// The environment variable that lists the static source's services.
constexpr const char* kStaticServicesVariable = "VORNALITH_DNSSD_STATIC";

}  // namespace platform
