// Avahi's library behind the seam with no daemon to talk to: every request
// fails cleanly, leaves no reference, and the library prints nothing.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/dnssd/AvahiDnsSd.h"

namespace {

// Sends a browse, a resolve and a registration to Avahi's table of functions while the system bus
// address leads nowhere, then passes null references to the remaining calls. The callbacks are
// empty because the requests are expected to fail; they merely fill the function arguments.
void OnAvahiBrowse(platform::DnsSdRef, platform::DnsSdFlags, std::uint32_t, platform::DnsSdError, const char*, const char*,
              const char*, void*) {}
void OnAvahiResolve(platform::DnsSdRef, platform::DnsSdFlags, std::uint32_t, platform::DnsSdError, const char*,
               const char*, std::uint16_t, std::uint16_t, const unsigned char*, void*) {}
void OnAvahiRegister(platform::DnsSdRef, platform::DnsSdFlags, platform::DnsSdError, const char*, const char*, const char*,
                void*) {}

TEST(AvahiDnsSd, WithoutADaemonEveryRequestFailsAndLeavesNoReference) {
  // A system bus that is not there: no daemon can be reached.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vornalith-test-bus", 1);
  // The bus address is set before the table is first asked for here.
  const platform::DnsSdApi& api = platform::AvahiDnsSd();
  ::testing::internal::CaptureStderr();
  // The reference starts as a non-null value, its own address, so finding nullptr afterwards
  // proves that the failed call cleared it. It is set again before each request.
  platform::DnsSdRef ref = reinterpret_cast<platform::DnsSdRef>(&ref);
  EXPECT_NE(api.browse(&ref, 0, 0, "_ulda-synth._tcp", "local.", &OnAvahiBrowse, nullptr), platform::kDnsSdNoError);
  EXPECT_EQ(ref, nullptr);
  ref = reinterpret_cast<platform::DnsSdRef>(&ref);
  EXPECT_NE(api.resolve(&ref, 0, 0, "A", "_ulda-synth._tcp", "local.", &OnAvahiResolve, nullptr), platform::kDnsSdNoError);
  EXPECT_EQ(ref, nullptr);
  ref = reinterpret_cast<platform::DnsSdRef>(&ref);
  EXPECT_NE(api.register_service(&ref, 0, 0, "A", "_ulda-synth._tcp", "local.", "", htons(1), 0, nullptr,
                                 &OnAvahiRegister, nullptr),
            platform::kDnsSdNoError);
  EXPECT_EQ(ref, nullptr);
  // A null reference gives no descriptor and an error, and can be deallocated.
  EXPECT_EQ(api.sock_fd(nullptr), -1);
  EXPECT_NE(api.process_result(nullptr), platform::kDnsSdNoError);
  api.deallocate(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(std::getenv("AVAHI_COMPAT_NOWARN"), nullptr);
}

}  // namespace
