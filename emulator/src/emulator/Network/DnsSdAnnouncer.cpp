/*
 * Keeps at most one DNS-SD registration with the daemon, held by the reference in ref_. The
 * registration lasts as long as that reference, so Withdraw ends it by releasing the reference.
 */
#include "emulator/Network/DnsSdAnnouncer.h"

#include <arpa/inet.h>
#include <dns_sd.h>

#include <cstdlib>
#include <iostream>

namespace emulator {

namespace {
void DNSSD_API Registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*, const char*,
                          void*) {}
}  // namespace

DnsSdAnnouncer::~DnsSdAnnouncer() { Withdraw(); }

bool DnsSdAnnouncer::Announce(const std::string& name, int port) {
  // Without this a second call would overwrite ref_ and leak the earlier registration.
  Withdraw();
  // The compatibility layer warns on every process that uses it; we know.
  setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  DNSServiceRef ref = nullptr;
  // The port must be in network byte order: 8080 (0x1F90) is sent as 1F 90.
  const DNSServiceErrorType error =
      DNSServiceRegister(&ref, 0, 0, name.c_str(), kServiceType, kServiceDomain, nullptr,
                         htons(static_cast<uint16_t>(port)), 0, nullptr, &Registered, nullptr);
  if (error != kDNSServiceErr_NoError) {
    std::cerr << "vornalith-emulator: not announced by DNS-SD (error " << error << ")\n";
    return false;
  }
  ref_ = ref;
  return true;
}

void DnsSdAnnouncer::Withdraw() {
  if (ref_ != nullptr) {
    DNSServiceRefDeallocate(static_cast<DNSServiceRef>(ref_));
    ref_ = nullptr;
  }
}

}  // namespace emulator
