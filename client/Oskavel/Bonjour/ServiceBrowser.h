#pragma once
// Browses one DNS-SD service type in one domain and keeps the services found,
// in the order they were first reported. A service announced several times
// (once per interface and protocol) is reported once, when first announced,
// and removed once, when its last announcement is withdrawn; the browser then
// destroys it.
//
// Browse, Stop, SetDelegate and destruction belong to the user's thread.
// Replies arrive on the "Bonjour" thread, which calls DidNotSearch,
// DidFindService and DidRemoveService; Stop and destruction wait for a reply
// being delivered at that moment, so a delegate must not hold a lock there
// that such a call needs.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/DnsSd.h"

namespace Bonjour {

class Service;

class ServiceBrowser {
 public:
  // Every operation does nothing unless overridden.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Never called by the browser.
    virtual void DidFindDomain(ServiceBrowser* browser, const std::string& domain, bool more_coming) {}
    virtual void DidRemoveDomain(ServiceBrowser* browser, const std::string& domain, bool more_coming) {}
    // A service is reported for the first time.
    virtual void DidFindService(ServiceBrowser* browser, Service* service, bool more_coming) {}
    // A service's last announcement is gone; the service is destroyed right
    // after this returns.
    virtual void DidRemoveService(ServiceBrowser* browser, Service* service, bool more_coming) {}
    // Browse is about to start the search.
    virtual void WillSearch(ServiceBrowser* browser) {}
    // The search did not start (DNS-SD is not available) or a reply carried
    // an error.
    virtual void DidNotSearch(ServiceBrowser* browser) {}
    // Stop ended a running search.
    virtual void DidStopSearch(ServiceBrowser* browser) {}
  };

  class ServiceEnumerator;

  ServiceBrowser();
  // Stops as Stop does, then destroys the services in list order.
  virtual ~ServiceBrowser();
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;

  // Null restores the built-in delegate that does nothing.
  void SetDelegate(Delegate* delegate);

  // Destroys the services of an earlier search (without telling the
  // delegate) and starts browsing.
  void Browse(const std::string& type, const std::string& domain);

  // Ends the search; the services found are kept.
  void Stop();

 private:
  friend class ServiceEnumerator;

  void HandleBrowseReply(platform::DnsSdFlags flags, platform::DnsSdError error, const char* name,
                         const char* type, const char* domain);
  Delegate& CurrentDelegate() const { return *delegate_.load(std::memory_order_acquire); }
  // Unlinks and releases the enumerator, if any; false when there was none.
  bool DropEnumerator();
  void DestroyServices();

  std::atomic<Delegate*> delegate_;
  ServiceEnumerator* enumerator_ = nullptr;  // held with one reference
  std::mutex services_mutex_;
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace Bonjour
