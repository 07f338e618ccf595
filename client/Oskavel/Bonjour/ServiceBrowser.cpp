/*
 * Keeps a list of services in step with the replies of one DNS-SD search and tells a delegate
 * about changes. Browse drops the earlier search and its services, then starts a request whose
 * replies arrive on the "Bonjour" thread and pass through BrowseReply to HandleBrowseReply. The
 * browser owns the listed services, so a pointer given to the delegate lasts until that service is
 * removed, a new Browse begins or the browser is destroyed. The list has its own mutex, which is
 * released before delegates are called or services destroyed.
 */
#include "Oskavel/Bonjour/ServiceBrowser.h"

#include <cstring>
#include <utility>

#include "Oskavel/Bonjour/ProcessResultHandler.h"
#include "Oskavel/Bonjour/Service.h"
#include "platform/dnssd/DnsSdNames.h"

namespace Bonjour {

namespace {

ServiceBrowser::Delegate& BuiltInBrowserDelegate() {
  static ServiceBrowser::Delegate delegate;
  return delegate;
}

}  // namespace

// The browse request of one search.
class ServiceBrowser::ServiceEnumerator : public ProcessResultHandler {
 public:
  explicit ServiceEnumerator(ServiceBrowser* owner) : owner_(owner) {}

  void StartBrowse(const std::string& type, const std::string& domain) {
    // The result is not examined: a failed call leaves no reference, and
    // Register reports that.
    api_.browse(&service_ref_, 0, 0, type.c_str(), domain.c_str(), &BrowseReply, this);
  }

  // After this returns no reply reaches the owner; one being delivered has ended.
  void Unlink() {
    std::lock_guard<std::recursive_mutex> lock(delivery_mutex_);
    owner_ = nullptr;
  }

 private:
  static void BrowseReply(platform::DnsSdRef, platform::DnsSdFlags flags, std::uint32_t,
                          platform::DnsSdError error, const char* name, const char* type, const char* domain,
                          void* context) {
    auto* self = static_cast<ServiceEnumerator*>(context);
    std::lock_guard<std::recursive_mutex> lock(self->delivery_mutex_);
    if (self->owner_ != nullptr) self->owner_->HandleBrowseReply(flags, error, name, type, domain);
  }

  ServiceBrowser* owner_;  // guarded by delivery_mutex_
};

ServiceBrowser::ServiceBrowser() : delegate_(&BuiltInBrowserDelegate()) {}

// The search ends first, so no reply can add to the list while it is being destroyed.
ServiceBrowser::~ServiceBrowser() {
  Stop();
  DestroyServices();
}

void ServiceBrowser::SetDelegate(Delegate* delegate) {
  delegate_.store(delegate != nullptr ? delegate : &BuiltInBrowserDelegate(), std::memory_order_release);
}

// Returns whether a search was running. Stop uses this to report DidStopSearch once; Browse
// ignores it, so a restart does not report a stop.
bool ServiceBrowser::DropEnumerator() {
  ServiceEnumerator* enumerator = std::exchange(enumerator_, nullptr);
  if (enumerator == nullptr) return false;
  enumerator->Unlink();
  enumerator->Release();
  return true;
}

void ServiceBrowser::DestroyServices() {
  std::vector<std::unique_ptr<Service>> services;
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    // Swapped out so that the services die unlocked: a destructor may wait for a reply in progress
    // and call the service's delegate.
    services.swap(services_);
  }
  for (auto& service : services) service.reset();  // in list order
}

void ServiceBrowser::Browse(const std::string& type, const std::string& domain) {
  // The earlier search goes first, so that none of its replies can reach the
  // list while it is emptied.
  DropEnumerator();
  DestroyServices();

  auto* enumerator = new ServiceEnumerator(this);
  enumerator->Retain();
  CurrentDelegate().WillSearch(this);
  enumerator->StartBrowse(type, domain);
  if (!enumerator->Register()) {
    // No DNS-SD: say so, rather than leave the delegate waiting.
    enumerator->Unlink();
    // enumerator_ was never set on this path, so a later Stop finds no search and stays silent.
    enumerator->Release();
    CurrentDelegate().DidNotSearch(this);
    return;
  }
  enumerator_ = enumerator;
}

void ServiceBrowser::Stop() {
  if (!DropEnumerator()) return;
  CurrentDelegate().DidStopSearch(this);
}

void ServiceBrowser::HandleBrowseReply(platform::DnsSdFlags flags, platform::DnsSdError error, const char* name,
                                       const char* type, const char* domain) {
  if (error != platform::kDnsSdNoError) {
    CurrentDelegate().DidNotSearch(this);
    return;
  }
  // Names come from the network: only usable ones become services.
  if (name == nullptr || type == nullptr || domain == nullptr || !platform::IsUsableServiceName(name)) return;
  const bool more_coming = (flags & platform::kDnsSdFlagsMoreComing) != 0;
  const bool added = (flags & platform::kDnsSdFlagsAdd) != 0;

  Service* service = nullptr;
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    for (const auto& listed : services_) {
      if (listed->GetName() == name && listed->GetType() == type && listed->GetDomain() == domain) {
        service = listed.get();
        break;
      }
    }
    // A removal for an unlisted service also makes an entry: its count drops to -1, the delegate
    // hears of the removal and the entry is erased below.
    if (service == nullptr) {
      services_.push_back(std::make_unique<Service>(domain, type, name));
      service = services_.back().get();
      created = true;
    }
    // Counts repeated adds of the same name, type and domain. After two adds, the first removal
    // leaves 1 and returns; the second reaches 0 and goes on to remove the service.
    if (added) {
      ++service->browse_count_;
    } else if (--service->browse_count_ >= 1) {
      return;
    }
  }
  if (added) {
    if (created) CurrentDelegate().DidFindService(this, service, more_coming);
    return;
  }

  // The service is still listed and alive during this call, so the delegate can read it.
  CurrentDelegate().DidRemoveService(this, service, more_coming);
  std::unique_ptr<Service> removed;
  {
    // Searched again by pointer because the delegate ran unlocked and may have emptied the list;
    // then nothing matches. The service moves into a variable outside this scope, so its
    // destructor runs after the unlock.
    std::lock_guard<std::mutex> lock(services_mutex_);
    for (auto it = services_.begin(); it != services_.end(); ++it) {
      if (it->get() == service) {
        removed = std::move(*it);
        services_.erase(it);
        break;
      }
    }
  }
}

}  // namespace Bonjour
