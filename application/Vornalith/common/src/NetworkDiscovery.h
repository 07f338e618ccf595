#pragma once
// Finds instruments on the local network from start-up to shutdown: browses
// DNS-SD for "_ulda-synth._tcp" in "local.", resolves every service found,
// and hands the delegate, on the message thread, the resolved services whose
// name starts with "Ulda vornalith" together with the number of services
// still unresolved. A burst of DNS-SD events gives one hand-over, 100 ms
// after the last of them.
//
// The DNS-SD wrapper reports on its "Bonjour" thread; the hand-over runs on
// the message thread with the discovery's lock held, so DNS-SD events wait
// while the application handles it (a connection attempt included).
#include <memory>
#include <vector>

#include <juce_events/juce_events.h>

#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"
#include "common/src/NetworkDevice.h"

namespace Oskavel {

class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate,
                         public Bonjour::Service::Delegate,
                         public juce::Timer {
 public:
  class Delegate {
   public:
    // The resolved instruments, and how many services are not resolved yet.
    virtual void DevicesChanged(const NetworkDevices& devices, int num_unresolved) {}

   protected:
    ~Delegate() = default;
  };

  static constexpr const char* kServiceType = "_ulda-synth._tcp";
  static constexpr const char* kDomain = "local.";
  static constexpr int kHandOverDelayMs = 100;
  // Passed to the wrapper's resolve, which applies no time limit.
  static constexpr int kResolveTimeoutMs = 5000;

  // Starts browsing at once.
  NetworkDiscovery();
  // Stops browsing; nothing is handed over afterwards.
  ~NetworkDiscovery() override;
  NetworkDiscovery(const NetworkDiscovery&) = delete;
  NetworkDiscovery& operator=(const NetworkDiscovery&) = delete;

  // Browser delegate ("Bonjour" thread).
  void DidFindService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool more_coming) override;
  void DidRemoveService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool more_coming) override;
  // Service delegate ("Bonjour" thread).
  void DidResolve(Bonjour::Service* service) override;
  void DidNotResolve(Bonjour::Service* service) override;

  // The hand-over (message thread).
  void timerCallback() override;

  // The services the browser reported and has not removed, in the order
  // found; they belong to the browser. Guarded by `lock`.
  std::unique_ptr<Bonjour::ServiceBrowser> browser;
  juce::CriticalSection lock;
  std::vector<Bonjour::Service*> foundServices;
  // The instruments of the last hand-over; written by the hand-over, read on
  // the message thread between two hand-overs.
  NetworkDevices devices;
  const std::string namePrefix = "Ulda vornalith";
  // Set by the application right after construction; not owned.
  Delegate* delegate = nullptr;

 private:
  // Starts the countdown, or takes it back to the full delay.
  void RestartCountdown();
};

}  // namespace Oskavel
