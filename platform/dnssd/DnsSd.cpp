/*
 * Keeps the DnsSdApi table in use in one atomic pointer. Once it is set, CurrentDnsSd returns it
 * without locking; while it is null, a caller chooses from the environment under the mutex that
 * SetDnsSd also takes.
 */
#include "platform/dnssd/DnsSd.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/dnssd/AvahiDnsSd.h"
#include "platform/dnssd/StaticDnsSd.h"

namespace platform {

namespace {

std::atomic<const DnsSdApi*> g_current{nullptr};
std::mutex g_choosing;

const DnsSdApi& ChooseFromEnvironment() {
  // An empty value counts as unset.
  const char* services = std::getenv(kStaticServicesVariable);
  if (services != nullptr && *services != '\0') {
    SetStaticServices(ParseStaticServices(services));
    return StaticDnsSd();
  }
  return AvahiDnsSd();
}

}  // namespace

const DnsSdApi& CurrentDnsSd() {
  if (const DnsSdApi* api = g_current.load(std::memory_order_acquire)) return *api;
  std::lock_guard<std::mutex> lock(g_choosing);
  // Looks again under the lock, as another thread may have chosen while this one waited.
  const DnsSdApi* api = g_current.load(std::memory_order_acquire);
  if (api == nullptr) {
    api = &ChooseFromEnvironment();
    g_current.store(api, std::memory_order_release);
  }
  return *api;
}

void SetDnsSd(const DnsSdApi* api) {
  std::lock_guard<std::mutex> lock(g_choosing);
  g_current.store(api, std::memory_order_release);
}

}  // namespace platform
