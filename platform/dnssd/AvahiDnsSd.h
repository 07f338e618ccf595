#pragma once
// The seam served by Avahi's dns_sd compatibility library, which talks to
// avahi-daemon over the D-Bus system bus. Without a reachable daemon every
// start call fails with an error and leaves the reference null.
#include "platform/dnssd/DnsSd.h"

namespace platform {

// Sets AVAHI_COMPAT_NOWARN (without overriding a value the user gave) before
// the library is first called.
const DnsSdApi& AvahiDnsSd();

}  // namespace platform
