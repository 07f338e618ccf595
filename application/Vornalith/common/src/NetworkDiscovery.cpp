/*
 * Turns browse and resolve events from the DNS-SD thread into one device list for the delegate.
 * Each event restarts a timer, and the timer's callback rebuilds the list from scratch out of
 * foundServices. The lock covers that vector, which both threads use; the services in it are
 * borrowed from the browser.
 */
#include "common/src/NetworkDiscovery.h"

#include <algorithm>

namespace Oskavel {

NetworkDiscovery::NetworkDiscovery() : browser(std::make_unique<Bonjour::ServiceBrowser>()) {
  browser->SetDelegate(this);
  browser->Browse(kServiceType, kDomain);
}

NetworkDiscovery::~NetworkDiscovery() {
  // No browse reply comes after Stop; the resolves of the services found
  // would still answer, so they end too before this object goes. Neither
  // waits while this thread holds the lock a delivery may be waiting for.
  browser->Stop();
  std::vector<Bonjour::Service*> services;
  {
    const juce::ScopedLock held(lock);
    services.swap(foundServices);
  }
  for (Bonjour::Service* service : services) {
    service->Stop();
    service->SetDelegate(nullptr);
  }
  browser->SetDelegate(nullptr);
  browser.reset();
  // Stopped last, since an event arriving during the steps above could have started the countdown
  // again.
  stopTimer();
}

void NetworkDiscovery::DidFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) {
  // The delegate goes in before the resolve starts, so that an early answer finds it.
  service->SetDelegate(this);
  service->Resolve(kResolveTimeoutMs);
  const juce::ScopedLock held(lock);
  foundServices.push_back(service);
  RestartCountdown();
}

void NetworkDiscovery::DidRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) {
  const juce::ScopedLock held(lock);
  // Once the pointer is gone from the list, a later hand-over cannot touch the removed service.
  foundServices.erase(std::remove(foundServices.begin(), foundServices.end(), service), foundServices.end());
  RestartCountdown();
}

void NetworkDiscovery::DidResolve(Bonjour::Service*) { RestartCountdown(); }

void NetworkDiscovery::DidNotResolve(Bonjour::Service*) { RestartCountdown(); }

// Starting a running timer resets it: events at 0, 60 and 90 ms give one hand-over at about 190
// ms.
void NetworkDiscovery::RestartCountdown() { startTimer(kHandOverDelayMs); }

void NetworkDiscovery::timerCallback() {
  const juce::ScopedLock held(lock);
  // A juce::Timer repeats until stopped. Stopping before the services are read keeps a countdown
  // restarted during the pass alive for another hand-over.
  stopTimer();
  devices.clear();
  int num_unresolved = 0;
  for (Bonjour::Service* service : foundServices) {
    if (!service->IsResolved()) {
      // Counted before the name is looked at, so unresolved services with other names are
      // included.
      ++num_unresolved;
      continue;
    }
    const std::string& name = service->GetName();
    if (name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
    NetworkDevice device;
    device.service_name = juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
    const std::string host = service->GetHostTarget();
    device.host_target = juce::String::fromUTF8(host.data(), static_cast<int>(host.size()));
    device.port = service->GetPort();
    devices.push_back(device);
  }
  if (delegate != nullptr) delegate->DevicesChanged(devices, num_unresolved);
}

}  // namespace Oskavel
