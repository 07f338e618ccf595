/*
 * Turns callbacks into short texts in one shared list, guarded by a mutex because callbacks and
 * the waiting test may run on different threads. Each callback builds its text and passes it to
 * Add, which appends it and wakes WaitFor, while Events returns a copy of the list as it stands.
 * Set resolve_found before browsing starts, since it is read without the mutex.
 */
#pragma once
// A delegate of both kinds that writes down what the wrapper tells it, as
// short texts, and lets a test wait for one of them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"

namespace bonjour_test {

class DelegateRecorder : public Bonjour::ServiceBrowser::Delegate, public Bonjour::Service::Delegate {
 public:
  // When set, every service found is made to report here and resolved, as
  // the librarian's discovery does.
  bool resolve_found = false;

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Looks through everything recorded so far, so an event from before the call counts, and a
  // second wait for the same text returns at once. The whole text must match: "found A (more)"
  // does not satisfy a wait for "found A".
  bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& seen : events_) {
        if (seen == event) return true;
      }
      return false;
    });
  }

  void DidFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool more_coming) override {
    // Resolve is called before "found" is recorded, so a test that has waited for "found" can go
    // on to look up the resolve request.
    if (resolve_found) {
      service->SetDelegate(this);
      service->Resolve(5000);
    }
    Add("found " + service->GetName() + (more_coming ? " (more)" : ""));
  }
  void DidRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool more_coming) override {
    Add("removed " + service->GetName() + (more_coming ? " (more)" : ""));
  }
  void WillSearch(Bonjour::ServiceBrowser*) override { Add("will search"); }
  void DidNotSearch(Bonjour::ServiceBrowser*) override { Add("did not search"); }
  void DidStopSearch(Bonjour::ServiceBrowser*) override { Add("stopped search"); }

  void WillPublish(Bonjour::Service* service) override { Add("will publish " + service->GetName()); }
  void DidNotPublish(Bonjour::Service* service) override { Add("not published " + service->GetName()); }
  void DidPublish(Bonjour::Service* service) override { Add("published " + service->GetName()); }
  void DidNotResolve(Bonjour::Service* service) override { Add("not resolved " + service->GetName()); }
  void DidResolve(Bonjour::Service* service) override {
    Add("resolved " + service->GetName() + " at " + service->GetHostTarget() + ":" +
        std::to_string(service->GetPort()));
  }
  void DidStop(Bonjour::Service* service) override { Add("stopped " + service->GetName()); }

 private:
  void Add(std::string event) {
    {
      // The lock ends before the notification, so a woken waiter need not block on it.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace bonjour_test
