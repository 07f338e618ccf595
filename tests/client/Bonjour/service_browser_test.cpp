// The browser against a fake daemon behind the DNS-SD seam: what it reports
// for add and removal replies, the daemon's absence, stopping, browsing
// again, and replies still on their way when the browser goes.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"
#include "delegate_recorder.h"
#include "fake_dns_sd.h"

namespace {

using bonjour_test::DelegateRecorder;
using bonjour_test::FakeDnsSd;
using Kind = FakeDnsSd::Kind;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr platform::DnsSdFlags kAdd = platform::kDnsSdFlagsAdd;
constexpr platform::DnsSdFlags kMore = platform::kDnsSdFlagsMoreComing;

// Polls every millisecond for up to five seconds. It is for conditions that come true on another
// thread without an event to wait for, such as a request being deallocated.
template <class Predicate>
bool Eventually(Predicate holds) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Gives the events from index first on. An index at or past the end gives an empty list, since
// begin() + first would then be out of range.
Strings From(const Strings& events, std::size_t first) {
  return first < events.size() ? Strings(events.begin() + first, events.end()) : Strings();
}

class ServiceBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { browser_.SetDelegate(&recorder_); }

  // Starts browsing and gives the browse request.
  FakeDnsSd::Request* Browse() {
    browser_.Browse("_ulda-synth._tcp", "local.");
    // The result means something only when the daemon is available. The test without a daemon
    // ignores it.
    return fake_.Last(Kind::kBrowse);
  }

  // Replies are delivered in order: once the sentinel is found, everything
  // queued before it on that request has been handled.
  void Settle(FakeDnsSd::Request* request) {
    // Each sentinel needs a new name: a repeated one would count as a further announcement of the
    // same service and give no event.
    const std::string name = "Sentinel " + std::to_string(++sentinels_);
    fake_.BrowseReply(request, kAdd, 0, name);
    // A failed ASSERT leaves only this helper, not the test that called it, so a caller that loops
    // has to check HasFatalFailure itself.
    ASSERT_TRUE(recorder_.WaitFor("found " + name)) << ::testing::PrintToString(recorder_.Events());
  }

  // The order matters: members are destroyed from the last to the first, so browser_ goes while
  // its delegate and the fake daemon still exist.
  FakeDnsSd fake_;
  DelegateRecorder recorder_;
  Bonjour::ServiceBrowser browser_;
  int sentinels_ = 0;
};

TEST_F(ServiceBrowserTest, BrowsesTheGivenTypeAndDomainOnEveryInterface) {
  FakeDnsSd::Request* request = Browse();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->type, "_ulda-synth._tcp");
  EXPECT_EQ(request->domain, "local.");
  EXPECT_EQ(request->flags, 0u);
  // Interface index 0 asks for every interface.
  EXPECT_EQ(request->interface_index, 0u);
  EXPECT_EQ(recorder_.Events(), Strings{"will search"});
}

TEST_F(ServiceBrowserTest, ServiceAnnouncedSeveralTimesIsFoundOnceAndRemovedWithItsLastAnnouncement) {
  // Makes the recorder resolve what it finds, so that each service has a resolve request whose end
  // can be checked below.
  recorder_.resolve_found = true;
  FakeDnsSd::Request* request = Browse();
  // One announcement per interface and protocol.
  fake_.BrowseReply(request, kAdd | kMore, 0, "Ulda vornalith A");
  // The second announcement of A raises its count to two and gives no event.
  fake_.BrowseReply(request, kAdd | kMore, 0, "Ulda vornalith A");
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith B");
  // Without kAdd the reply is a removal. It takes A from two announcements to one, so nothing is
  // told yet.
  fake_.BrowseReply(request, kMore, 0, "Ulda vornalith A");
  Settle(request);
  EXPECT_EQ(recorder_.Events(),
            (Strings{"will search", "found Ulda vornalith A (more)", "found Ulda vornalith B", "found Sentinel 1"}));
  // A was announced twice but is one service, resolved through the request looked up here.
  FakeDnsSd::Request* resolve_a = fake_.First(Kind::kResolve, "Ulda vornalith A");
  ASSERT_NE(resolve_a, nullptr);
  EXPECT_EQ(resolve_a->type, "_ulda-synth._tcp.");  // as the reply gave it
  EXPECT_EQ(resolve_a->domain, "local.");

  // The last announcement goes, from one to zero, and only now is the removal reported.
  fake_.BrowseReply(request, 0, 0, "Ulda vornalith A");
  Settle(request);
  // Removed, then destroyed: its resolve is stopped and ends.
  EXPECT_EQ(From(recorder_.Events(), 4),
            (Strings{"removed Ulda vornalith A", "stopped Ulda vornalith A", "found Sentinel 2"}));
  // The request may be released after the events are recorded, so this polls instead of checking
  // once.
  EXPECT_TRUE(Eventually([&] { return fake_.Deallocated(resolve_a); }));
  EXPECT_FALSE(fake_.Deallocated(fake_.First(Kind::kResolve, "Ulda vornalith B")));

  // Found again later, it is a new service.
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A");
  // The first find was recorded with (more), so this text without it belongs to the new find.
  ASSERT_TRUE(recorder_.WaitFor("found Ulda vornalith A"));
}

// A service is identified by its exact name, type and domain together. The events show only the
// name, which is why three of the four finds read the same.
TEST_F(ServiceBrowserTest, ServicesDifferingInNameCaseTypeOrDomainAreDistinct) {
  FakeDnsSd::Request* request = Browse();
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A");
  fake_.BrowseReply(request, kAdd, 0, "ULDA VORNALITH A");
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A", "_other._tcp.");
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A", "_ulda-synth._tcp.", "example.org.");
  Settle(request);
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "found Ulda vornalith A", "found ULDA VORNALITH A",
                                         "found Ulda vornalith A", "found Ulda vornalith A", "found Sentinel 1"}));
}

// Each removal reply gives one event. Two replies for the unknown name give two, so the first
// leaves nothing behind that would silence the second.
TEST_F(ServiceBrowserTest, RemovalOfAServiceNeverFoundIsReportedOnce) {
  FakeDnsSd::Request* request = Browse();
  fake_.BrowseReply(request, 0, 0, "Ulda vornalith Ghost");
  fake_.BrowseReply(request, 0, 0, "Ulda vornalith Ghost");
  Settle(request);
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "removed Ulda vornalith Ghost",
                                         "removed Ulda vornalith Ghost", "found Sentinel 1"}));
}

TEST_F(ServiceBrowserTest, ErrorReplyTellsTheSearchFailedAndTheBrowseStaysOpen) {
  FakeDnsSd::Request* request = Browse();
  // The reply has the add flag and a name, but the error decides. Had A been counted here, the
  // next reply would be its second announcement and give no find.
  fake_.BrowseReply(request, kAdd, platform::kDnsSdErrUnknown, "Ulda vornalith A");
  ASSERT_TRUE(recorder_.WaitFor("did not search"));
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A");
  ASSERT_TRUE(recorder_.WaitFor("found Ulda vornalith A"));
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "did not search", "found Ulda vornalith A"}));
}

TEST_F(ServiceBrowserTest, NamesThatAreNoUsableServiceNamesAreIgnored) {
  FakeDnsSd::Request* request = Browse();
  // In turn: one byte over the 63 that a DNS label may hold, a line break, the DEL control
  // character, a UTF-8 sequence cut off after its first byte, and an empty name.
  for (const std::string& name : {std::string(64, 'x'), std::string("Ulda\nvornalith"), std::string("Ulda\x7F"),
                                  std::string("Ulda \xC3"), std::string()}) {
    fake_.BrowseReply(request, kAdd, 0, name);
  }
  // Exactly 63 bytes is the longest name still accepted.
  fake_.BrowseReply(request, kAdd, 0, std::string(63, 'y'));
  Settle(request);
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "found " + std::string(63, 'y'), "found Sentinel 1"}));
}

TEST_F(ServiceBrowserTest, StopEndsARunningSearchOnlyAndLaterRepliesAreDropped) {
  // No search runs yet, so stopping must not tell the delegate anything.
  browser_.Stop();
  EXPECT_TRUE(recorder_.Events().empty());

  FakeDnsSd::Request* request = Browse();
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith A");
  ASSERT_TRUE(recorder_.WaitFor("found Ulda vornalith A"));
  browser_.Stop();
  // The second call finds no running search, so the list below has a single stop event.
  browser_.Stop();
  fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith Late");
  // Waiting for the release before reading the events gives the late reply its chance to be
  // wrongly delivered.
  EXPECT_TRUE(Eventually([&] { return fake_.Deallocated(request); }));
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "found Ulda vornalith A", "stopped search"}));
}

TEST_F(ServiceBrowserTest, BrowsingAgainDropsTheEarlierServicesWithoutTelling) {
  recorder_.resolve_found = true;
  FakeDnsSd::Request* first = Browse();
  fake_.BrowseReply(first, kAdd, 0, "Ulda vornalith A");
  ASSERT_TRUE(recorder_.WaitFor("found Ulda vornalith A"));
  // Browsing again replaces the running search. The old service is destroyed, which ends its
  // resolve and gives its stop event, but neither a removal nor the end of the first search is
  // told.
  FakeDnsSd::Request* second = Browse();
  ASSERT_NE(first, second);
  // Queued on the replaced request, so it must be dropped. The sentinel on the second request then
  // shows that the new search delivers.
  fake_.BrowseReply(first, kAdd, 0, "Ulda vornalith Old");
  Settle(second);
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "found Ulda vornalith A", "stopped Ulda vornalith A",
                                         "will search", "found Sentinel 1"}));
  EXPECT_TRUE(Eventually([&] { return fake_.Deallocated(first); }));
  EXPECT_TRUE(Eventually([&] { return fake_.Deallocated(fake_.First(Kind::kResolve, "Ulda vornalith A")); }));
}

TEST_F(ServiceBrowserTest, WithoutADaemonTheDelegateLearnsTheSearchDidNotStart) {
  // The seam now refuses requests. The delegate still hears that the search is about to begin, and
  // then that it did not.
  fake_.SetAvailable(false);
  ::testing::internal::CaptureStderr();
  Browse();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", "did not search"}));
  browser_.Stop();  // nothing runs, nothing to tell
  EXPECT_EQ(recorder_.Events().size(), 2u);

  // The daemon back, browsing works.
  fake_.SetAvailable(true);
  FakeDnsSd::Request* request = Browse();
  ASSERT_NE(request, nullptr);
  // The sentinel proves that the new search delivers replies, not merely that a request was made.
  Settle(request);
}

TEST_F(ServiceBrowserTest, DestroyingTheBrowserEndsEveryRequestAndDestroysItsServices) {
  recorder_.resolve_found = true;
  FakeDnsSd::Request* request;
  {
    // A browser of its own, not the fixture's, so that its destructor runs inside the test and its
    // events can be checked.
    Bonjour::ServiceBrowser browser;
    browser.SetDelegate(&recorder_);
    browser.Browse("_ulda-synth._tcp", "local.");
    request = fake_.Last(Kind::kBrowse);
    fake_.BrowseReply(request, kAdd | kMore, 0, "Ulda vornalith A");
    fake_.BrowseReply(request, kAdd, 0, "Ulda vornalith B");
    ASSERT_TRUE(recorder_.WaitFor("found Ulda vornalith B"));
  }
  // Index 3 skips the search and the two finds. The search stops first, then the services go and
  // each ends its own resolve.
  EXPECT_EQ(From(recorder_.Events(), 3),
            (Strings{"stopped search", "stopped Ulda vornalith A", "stopped Ulda vornalith B"}));
  // Covers the browse request and both resolves.
  EXPECT_TRUE(Eventually([&] { return fake_.OpenRequests() == 0; }));
  EXPECT_EQ(fake_.UsesAfterDeallocation(), 0);
}

// Replies keep coming while the browser and its services are destroyed on
// another thread. None may reach a destroyed browser, service or delegate:
// a delegate gone is a freed object here, which the sanitizer run catches,
// and the counter catches in a plain run.
TEST(ServiceBrowserRace, RepliesPendingWhileTheBrowserIsDestroyedNeverReachIt) {
  FakeDnsSd fake;
  // The fake answers resolves by itself, so resolve callbacks too can be under way when the
  // browser goes.
  fake.AnswerResolves("vornalith.local.", 0x8813, 4);
  // Static because a local class cannot use the automatic variables of its function, and because
  // it must outlive each delegate.
  static std::atomic<int> calls_after_destruction{0};
  struct Watched : DelegateRecorder {
    // Atomic because the test thread sets it while a callback on another thread may read it.
    std::atomic<bool> gone{false};
    void DidFindService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool more) override {
      if (gone) ++calls_after_destruction;
      DelegateRecorder::DidFindService(browser, service, more);
    }
    void DidRemoveService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool more) override {
      if (gone) ++calls_after_destruction;
      DelegateRecorder::DidRemoveService(browser, service, more);
    }
    void DidResolve(Bonjour::Service* service) override {
      if (gone) ++calls_after_destruction;
      DelegateRecorder::DidResolve(service);
    }
  };
  for (int iteration = 0; iteration < 300; ++iteration) {
    auto delegate = std::make_unique<Watched>();
    delegate->resolve_found = true;
    auto browser = std::make_unique<Bonjour::ServiceBrowser>();
    browser->SetDelegate(delegate.get());
    browser->Browse("_ulda-synth._tcp", "local.");
    FakeDnsSd::Request* request = fake.Last(Kind::kBrowse);
    // Each name is announced twice, and the even ones lose one announcement again. That leaves
    // them at one, so they stay found until the browser goes. One round queues 16 adds and 4
    // removals.
    for (int i = 0; i < 8; ++i) {
      const std::string name = "Ulda vornalith " + std::to_string(i);
      fake.BrowseReply(request, kAdd | kMore, 0, name);
      fake.BrowseReply(request, kAdd, 0, name);
      if (i % 2 == 0) fake.BrowseReply(request, 0, 0, name);
    }
    // Varies how far the replies have got. Every third round destroys the browser at once; the
    // others wait up to 399 microseconds, for example 7 in round 1 and 300 in round 100 (700
    // modulo 400).
    if (iteration % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(iteration * 7 % 400));
    // The order is the point of the test. Calls made during the destructor are allowed, so gone is
    // set only after it returns, and the delegate is freed last.
    browser.reset();
    delegate->gone = true;
    delegate.reset();
  }
  EXPECT_TRUE(Eventually([&] { return fake.OpenRequests() == 0; }));
  EXPECT_EQ(calls_after_destruction.load(), 0);
  EXPECT_EQ(fake.UsesAfterDeallocation(), 0);
}

// A request whose connection fails keeps its socket readable: the thread
// stops polling it rather than spin, and serves the others.
TEST_F(ServiceBrowserTest, ARequestWhoseConnectionFailsIsNoLongerPolled) {
  FakeDnsSd::Request* request = Browse();
  fake_.Break(request);
  // Waits until the failed request has been handled once, so that the count checked at the end
  // starts from a known state.
  ASSERT_TRUE(Eventually([&] { return fake_.Processed(request) >= 1; }));

  DelegateRecorder other_recorder;
  Bonjour::ServiceBrowser other;
  other.SetDelegate(&other_recorder);
  other.Browse("_ulda-synth._tcp", "local.");
  // The latest browse request is the one the second browser just made.
  fake_.BrowseReply(fake_.Last(Kind::kBrowse), kAdd, 0, "Ulda vornalith Other");
  ASSERT_TRUE(other_recorder.WaitFor("found Ulda vornalith Other"));
  // The other browser's find shows that the thread went on working, yet the broken request was not
  // handled a second time.
  EXPECT_EQ(fake_.Processed(request), 1);
}

// A new request is served as soon as it is listed, not at the next periodic
// pass: twenty searches one after the other take well under the second that
// one such pass may wait.
TEST_F(ServiceBrowserTest, NewRequestsAreServedWithoutWaitingForTheNextPass) {
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 20; ++round) {
    // Each round replaces the search of the round before, so every sentinel travels on a new
    // request.
    Settle(Browse());
    if (HasFatalFailure()) return;
  }
  // Were each request to wait up to a second for the next pass, twenty rounds could take about 20
  // seconds. The limit of five leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
