/*
 * Serves the DnsSdApi table by passing calls on to the dns_sd library. A start call that passes
 * its argument checks allocates an AvahiRequest, which is both the caller's opaque reference and
 * the context given to the library. When ProcessResult lets the library deliver a reply, the On
 * functions find the request through that context and call the caller's function with the caller's
 * own context. Finish decides who owns the request after a start call, and Deallocate ends it.
 */
#include "platform/dnssd/AvahiDnsSd.h"

#include <dns_sd.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Our reference: the library's, with the caller's reply function and context,
// which the library's reply functions below hand on.
struct AvahiRequest {
  DNSServiceRef ref = nullptr;
  void* context = nullptr;
  // One of these three is set, by the start call that made the request. The On functions call it
  // without a null check, which is why the start calls refuse a null reply.
  DnsSdBrowseReply browse = nullptr;
  DnsSdResolveReply resolve = nullptr;
  DnsSdRegisterReply register_service = nullptr;
};

// The reference is the request's address under another type, so only references made by this table
// may be passed in.
AvahiRequest* FromRef(DnsSdRef ref) { return reinterpret_cast<AvahiRequest*>(ref); }
DnsSdRef ToRef(AvahiRequest* request) { return reinterpret_cast<DnsSdRef>(request); }

void DNSSD_API OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index, DNSServiceErrorType error,
                        const char* name, const char* type, const char* domain, void* context) {
  auto* request = static_cast<AvahiRequest*>(context);
  // The caller is given its own reference, not the library's, so it can use it with the functions
  // of this table.
  request->browse(ToRef(request), flags, interface_index, error, name, type, domain, request->context);
}

void DNSSD_API OnResolve(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index, DNSServiceErrorType error,
                         const char* full_name, const char* host_target, uint16_t port, uint16_t txt_length,
                         const unsigned char* txt, void* context) {
  auto* request = static_cast<AvahiRequest*>(context);
  request->resolve(ToRef(request), flags, interface_index, error, full_name, host_target, port, txt_length, txt,
                   request->context);
}

void DNSSD_API OnRegister(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                          const char* type, const char* domain, void* context) {
  auto* request = static_cast<AvahiRequest*>(context);
  request->register_service(ToRef(request), flags, error, name, type, domain, request->context);
}

// Hands the request out on success; deletes it and leaves *ref null otherwise.
DnsSdError Finish(DnsSdRef* ref, AvahiRequest* request, DNSServiceErrorType error) {
  // A null library reference counts as a failure even when no error was reported; the caller then
  // gets kDnsSdErrUnknown.
  if (error != kDNSServiceErr_NoError || request->ref == nullptr) {
    delete request;
    *ref = nullptr;
    return error != kDNSServiceErr_NoError ? error : kDnsSdErrUnknown;
  }
  *ref = ToRef(request);
  return kDnsSdNoError;
}

DnsSdError Browse(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* type,
                  const char* domain, DnsSdBrowseReply reply, void* context) {
  if (ref == nullptr) return kDnsSdErrBadParam;
  *ref = nullptr;
  // Checked after *ref is cleared, so a refused call leaves the reference null as well.
  if (reply == nullptr || type == nullptr) return kDnsSdErrBadParam;
  auto* request = new AvahiRequest;
  request->context = context;
  request->browse = reply;
  // The library call is an argument, so it has already filled request->ref when Finish looks at
  // it.
  return Finish(ref, request,
                DNSServiceBrowse(&request->ref, flags, interface_index, type, domain, &OnBrowse, request));
}

DnsSdError Resolve(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* name,
                   const char* type, const char* domain, DnsSdResolveReply reply, void* context) {
  if (ref == nullptr) return kDnsSdErrBadParam;
  *ref = nullptr;
  // A null domain is refused here, while Browse and Register hand it on to the library.
  if (reply == nullptr || name == nullptr || type == nullptr || domain == nullptr) return kDnsSdErrBadParam;
  auto* request = new AvahiRequest;
  request->context = context;
  request->resolve = reply;
  return Finish(ref, request,
                DNSServiceResolve(&request->ref, flags, interface_index, name, type, domain, &OnResolve, request));
}

DnsSdError Register(DnsSdRef* ref, DnsSdFlags flags, std::uint32_t interface_index, const char* name,
                    const char* type, const char* domain, const char* host, std::uint16_t port,
                    std::uint16_t txt_length, const void* txt, DnsSdRegisterReply reply, void* context) {
  if (ref == nullptr) return kDnsSdErrBadParam;
  *ref = nullptr;
  if (reply == nullptr || type == nullptr) return kDnsSdErrBadParam;
  auto* request = new AvahiRequest;
  request->context = context;
  request->register_service = reply;
  // The library takes "no host" as null, not as an empty name.
  const char* own_host = host != nullptr && *host != '\0' ? host : nullptr;
  // The port goes through unchanged, as both interfaces take it in network byte order.
  return Finish(ref, request,
                DNSServiceRegister(&request->ref, flags, interface_index, name, type, domain, own_host, port,
                                   txt_length, txt_length > 0 ? txt : nullptr, &OnRegister, request));
}

int SockFd(DnsSdRef ref) {
  AvahiRequest* request = FromRef(ref);
  return request != nullptr ? DNSServiceRefSockFD(request->ref) : -1;
}

DnsSdError ProcessResult(DnsSdRef ref) {
  AvahiRequest* request = FromRef(ref);
  return request != nullptr ? DNSServiceProcessResult(request->ref) : kDnsSdErrBadParam;
}

void Deallocate(DnsSdRef ref) {
  AvahiRequest* request = FromRef(ref);
  if (request == nullptr) return;
  // The library's reference goes first, because it still holds the request as the context of its
  // callbacks.
  DNSServiceRefDeallocate(request->ref);
  delete request;
}

// The entries are matched to the fields of DnsSdApi by position, so their order must follow the
// struct.
constexpr DnsSdApi kAvahiApi{&Browse, &Resolve, &Register, &SockFd, &ProcessResult, &Deallocate};

}  // namespace

const DnsSdApi& AvahiDnsSd() {
  static std::once_flag quiet;
  // The compatibility library warns on stderr in every process that uses it.
  std::call_once(quiet, [] { setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
  return kAvahiApi;
}

}  // namespace platform
