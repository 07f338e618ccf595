// A service's resolve and publish against a fake daemon behind the DNS-SD
// seam: success, errors, host targets that must not reach a connect,
// waiting, stopping, and the daemon's absence.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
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

constexpr const char* kName = "Ulda vornalith 1";
// Port 5000 as the daemon hands it over: bytes 13 88 in network order.
const std::uint16_t kPort5000 = [] {
  const unsigned char bytes[2] = {0x13, 0x88};
  std::uint16_t port;
  // Copying the bytes gives the network order on any machine. They read as 0x1388, which is 5000.
  std::memcpy(&port, bytes, 2);
  return port;
}();

// Polls for up to five seconds. The condition is tried before the clock, so one that already holds
// returns without a sleep.
template <class Predicate>
bool SoonTrue(Predicate holds) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A service as a browser reports it, resolved by the test.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the browse begins, because DidFindService uses it as soon as a reply
    // arrives.
    finder_.recorder = &recorder_;
    browser_.SetDelegate(&finder_);
    browser_.Browse("_ulda-synth._tcp", "local.");
    fake_.BrowseReply(fake_.Last(Kind::kBrowse), platform::kDnsSdFlagsAdd, 0, kName);
    // The recorder gets this event only after found is set, so the pointer read on the next line
    // is the service.
    ASSERT_TRUE(recorder_.WaitFor("will search"));
    service_ = finder_.found;
  }

  // The browser comes after the fake, the recorder and the finder so that it is destroyed before
  // them. It also owns the service, which is why service_ is a plain pointer.
  FakeDnsSd fake_;
  DelegateRecorder recorder_;
  // Hands the service found to the recorder, and marks the find as
  // "will search" (which the browser itself never reaches the recorder with).
  struct Finder : Bonjour::ServiceBrowser::Delegate {
    Bonjour::Service* found = nullptr;
    DelegateRecorder* recorder = nullptr;
    void DidFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) override {
      service->SetDelegate(recorder);
      found = service;
      // Must come last: it wakes SetUp, which then reads found. It is also why the event lists in
      // these tests begin with "will search".
      recorder->WillSearch(nullptr);
    }
  } finder_;
  Bonjour::ServiceBrowser browser_;
  Bonjour::Service* service_ = nullptr;
};

TEST_F(ServiceTest, ResolveFillsTheFieldsBeforeTellingTheDelegate) {
  EXPECT_EQ(service_->GetName(), kName);
  EXPECT_EQ(service_->GetType(), "_ulda-synth._tcp.");
  EXPECT_EQ(service_->GetDomain(), "local.");
  EXPECT_FALSE(service_->IsResolved());
  // Before any reply the port is 0 and the host is empty.
  EXPECT_EQ(service_->GetPort(), 0);
  EXPECT_EQ(service_->GetHostTarget(), "");

  service_->Resolve(5000);  // returns at once
  FakeDnsSd::Request* request = fake_.Last(Kind::kResolve);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->name, kName);
  EXPECT_EQ(request->type, "_ulda-synth._tcp.");
  EXPECT_EQ(request->domain, "local.");
  EXPECT_EQ(request->flags, 0u);
  EXPECT_EQ(request->interface_index, 0u);

  // The TXT record is a length byte of 5, the five characters key=v, and a zero byte, 7 bytes in
  // all. The size is passed because a plain C string would end at the zero.
  fake_.ResolveReply(request, 0, "Uldavornalith-0042.local.", kPort5000, std::string("\x05key=v\x00", 7));
  ASSERT_TRUE(recorder_.WaitFor(std::string("resolved ") + kName + " at Uldavornalith-0042.local.:5000"));
  EXPECT_TRUE(service_->IsResolved());
  EXPECT_EQ(service_->GetTxtRecord(), std::string("\x05key=v\x00", 7));

  // The resolve stays open: a later reply updates the service again.
  fake_.ResolveReply(request, 0, "127.0.0.1", htons(50000));
  ASSERT_TRUE(recorder_.WaitFor(std::string("resolved ") + kName + " at 127.0.0.1:50000"));
  // This reply was given no TXT record and the service now holds a single zero byte, so nothing of
  // the earlier key=v remains.
  EXPECT_EQ(service_->GetTxtRecord(), std::string(1, '\0'));
}

TEST_F(ServiceTest, ResolveWhileOneRunsDoesNothing) {
  service_->Resolve(5000);
  service_->Resolve(5000);
  // The wait joins the resolve already running and makes no request of its own. No reply comes, so
  // it ends false after 10 ms.
  EXPECT_FALSE(service_->ResolveAndWait(10));
  EXPECT_EQ(fake_.Count(Kind::kResolve), 1u);
}

TEST_F(ServiceTest, ResolveErrorIsReportedAndALaterReplyMayStillSucceed) {
  service_->Resolve(5000);
  FakeDnsSd::Request* request = fake_.Last(Kind::kResolve);
  ::testing::internal::CaptureStderr();
  // The reply carries a host and a port along with the error, and neither may reach the service.
  fake_.ResolveReply(request, platform::kDnsSdErrUnknown, "ignored.local.", kPort5000);
  // Results are kept in variables and checked after the capture ends, since an ASSERT that failed
  // here would leave stderr captured.
  const bool reported = recorder_.WaitFor(std::string("not resolved ") + kName);
  const bool resolved_before = service_->IsResolved();
  const std::string host_before = service_->GetHostTarget();
  // The resolve stays open; once the next reply is through, so is the line.
  fake_.ResolveReply(request, 0, "vornalith.local.", kPort5000);
  const bool resolved_later = recorder_.WaitFor(std::string("resolved ") + kName + " at vornalith.local.:5000");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DNSServiceResolve Error #-65537\n");
  EXPECT_TRUE(reported);
  // Read between the two replies, so it shows the state that the error alone left behind.
  EXPECT_FALSE(resolved_before);
  EXPECT_EQ(host_before, "");
  EXPECT_TRUE(resolved_later);
}

// Host targets come from the network and go into a "tcp://host:port"
// endpoint: anything that could change that endpoint is refused.
TEST_F(ServiceTest, HostTargetsThatCouldChangeAnEndpointAreNotResolutions) {
  service_->Resolve(5000);
  FakeDnsSd::Request* request = fake_.Last(Kind::kResolve);
  const std::vector<std::string> refused = {
      "",           "evil:5555",      "host/path", "*",           "a..b",      "[::1]",        "host;x",
      "user@host",  "two words",      ".",         "tab\there",   "-", "-x.local.", "x-.local",         "x.local..",    std::string(254, 'a'),
      std::string(64, 'a') + ".local.", "h\xC3\xA9te.local."};
  ::testing::internal::CaptureStdout();
  for (const std::string& host : refused) fake_.ResolveReply(request, 0, host, kPort5000);
  fake_.ResolveReplyWithoutHost(request);
  // One event is expected for each of the 18 hosts and one for the reply without a host, 19 in
  // all. Counting them shows that no refusal passed silently.
  const bool all_refused = SoonTrue([&] {
    int count = 0;
    for (const auto& event : recorder_.Events()) count += event == std::string("not resolved ") + kName;
    return count == static_cast<int>(refused.size()) + 1;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no resolve error: the reply itself succeeded
  ASSERT_TRUE(all_refused) << ::testing::PrintToString(recorder_.Events());
  EXPECT_FALSE(service_->IsResolved());
  EXPECT_EQ(service_->GetHostTarget(), "");
  EXPECT_EQ(service_->GetPort(), 0);

  // The longest acceptable names pass.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(61, 'd') + ".";
  fake_.ResolveReply(request, 0, longest, kPort5000);
  ASSERT_TRUE(recorder_.WaitFor(std::string("resolved ") + kName + " at " + longest + ":5000"));
}

TEST_F(ServiceTest, ResolveAndWaitWaitsForAReplyOrTheTimeout) {
  // Resolved already: true without a new request or a wait.
  service_->Resolve(0);
  fake_.ResolveReply(fake_.Last(Kind::kResolve), 0, "vornalith.local.", kPort5000);
  ASSERT_TRUE(recorder_.WaitFor(std::string("resolved ") + kName + " at vornalith.local.:5000"));
  // A timeout of 0 leaves no time to wait, so true can only come from the earlier reply.
  EXPECT_TRUE(service_->ResolveAndWait(0));
  EXPECT_EQ(fake_.Count(Kind::kResolve), 1u);

  // A service that never answers: false after the timeout.
  Bonjour::Service silent("local.", "_ulda-synth._tcp.", "Ulda vornalith Silent");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.ResolveAndWait(150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  // One that answers while the caller waits.
  Bonjour::Service answering("local.", "_ulda-synth._tcp.", "Ulda vornalith Answering");
  // ResolveAndWait blocks this thread, so the answer has to come from another one.
  std::thread reply([&] {
    // The third resolve request, after those of service_ and silent. Waiting for it ensures that
    // Last gives the request of answering.
    ASSERT_TRUE(fake_.WaitForRequests(Kind::kResolve, 3));
    fake_.ResolveReply(fake_.Last(Kind::kResolve), 0, "answering.local.", kPort5000);
  });
  EXPECT_TRUE(answering.ResolveAndWait(5000));
  // Joined before the end of the test because the lambda uses its local objects by reference.
  reply.join();
  EXPECT_EQ(answering.GetHostTarget(), "answering.local.");
}

TEST_F(ServiceTest, StopEndsTheResolveAndLaterRepliesAreDropped) {
  service_->Stop();  // nothing runs
  // The one event is the "will search" from SetUp, so stopping an idle service told nothing.
  EXPECT_TRUE(recorder_.Events().size() == 1);

  service_->Resolve(5000);
  FakeDnsSd::Request* first = fake_.Last(Kind::kResolve);
  service_->Stop();
  // Sent after the stop: neither the delegate nor the fields may show it.
  fake_.ResolveReply(first, 0, "late.local.", kPort5000);
  // The request's release is awaited first, so the checks below do not run ahead of the late
  // reply.
  EXPECT_TRUE(SoonTrue([&] { return fake_.Deallocated(first); }));
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", std::string("stopped ") + kName}));
  EXPECT_FALSE(service_->IsResolved());

  // Resolving again makes a new request.
  service_->Resolve(5000);
  EXPECT_EQ(fake_.Count(Kind::kResolve), 2u);
}

TEST_F(ServiceTest, WithoutADelegateRepliesStillUpdateTheService) {
  // With no delegate there is no event to wait for, which is why the test polls IsResolved.
  service_->SetDelegate(nullptr);
  service_->Resolve(5000);
  fake_.ResolveReply(fake_.Last(Kind::kResolve), 0, "vornalith.local.", kPort5000);
  ASSERT_TRUE(SoonTrue([&] { return service_->IsResolved(); }));
  // Taking the delegate away stops the events but not the update of the fields.
  EXPECT_EQ(recorder_.Events(), Strings{"will search"});
}

TEST_F(ServiceTest, WithoutADaemonTheResolveFailsAndMayBeTriedAgain) {
  fake_.SetAvailable(false);
  ::testing::internal::CaptureStderr();
  service_->Resolve(5000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
  EXPECT_EQ(recorder_.Events(), (Strings{"will search", std::string("not resolved ") + kName}));
  // Nothing to wait for.
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  // It returns false long before the 60 seconds are over, because without a request no reply can
  // come. The 30 second limit below only has to tell the two cases apart.
  EXPECT_FALSE(service_->ResolveAndWait(60000));
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  fake_.SetAvailable(true);
  service_->Resolve(5000);
  // Just one request is counted: the two attempts without a daemon made none and did not block
  // this one.
  ASSERT_EQ(fake_.Count(Kind::kResolve), 1u);
  fake_.ResolveReply(fake_.Last(Kind::kResolve), 0, "vornalith.local.", kPort5000);
  ASSERT_TRUE(recorder_.WaitFor(std::string("resolved ") + kName + " at vornalith.local.:5000"));
}

TEST(ServicePublish, RegistersNameTypeDomainAndPortWithAnEmptyTxtRecord) {
  FakeDnsSd fake;
  DelegateRecorder recorder;
  // The order is domain, type, name and port. The port is in host order here and is converted when
  // it is registered.
  Bonjour::Service service("local.", "_ulda-synth._tcp", "Ulda vornalith Here", 50000);
  service.SetDelegate(&recorder);
  EXPECT_EQ(service.GetPort(), 50000);
  service.Publish(0x8);
  // The request count below stays at one, and the event list holds a single "will publish".
  service.Publish(0x8);  // running: nothing
  ASSERT_EQ(fake.Count(Kind::kRegister), 1u);
  FakeDnsSd::Request* request = fake.Last(Kind::kRegister);
  EXPECT_EQ(request->flags, 0x8u);
  EXPECT_EQ(request->interface_index, 0u);
  EXPECT_EQ(request->name, "Ulda vornalith Here");
  EXPECT_EQ(request->type, "_ulda-synth._tcp");
  EXPECT_EQ(request->domain, "local.");
  EXPECT_EQ(request->host, "");
  // 50000 is 0xC350, so the request must carry the bytes C3 50.
  EXPECT_EQ(request->port, htons(50000));
  EXPECT_EQ(request->txt_length, 0);
  EXPECT_FALSE(request->txt_given);

  // The error is reported but does not end the registration, so the success that follows on the
  // same request is reported too.
  fake.RegisterReply(request, platform::kDnsSdErrUnknown);
  fake.RegisterReply(request, 0);
  ASSERT_TRUE(recorder.WaitFor("published Ulda vornalith Here"));
  service.Stop();
  EXPECT_EQ(recorder.Events(), (Strings{"will publish Ulda vornalith Here", "not published Ulda vornalith Here",
                                        "published Ulda vornalith Here", "stopped Ulda vornalith Here"}));
  EXPECT_TRUE(SoonTrue([&] { return fake.Deallocated(request); }));
}

TEST(ServicePublish, WithoutADaemonThePublishFails) {
  FakeDnsSd fake;
  fake.SetAvailable(false);
  DelegateRecorder recorder;
  Bonjour::Service service("local.", "_ulda-synth._tcp", "Ulda vornalith Here", 50000);
  service.SetDelegate(&recorder);
  ::testing::internal::CaptureStderr();
  service.Publish(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
  EXPECT_EQ(recorder.Events(), (Strings{"will publish Ulda vornalith Here", "not published Ulda vornalith Here"}));
  service.Stop();
  // The failed publish left nothing running, so the stop adds no third event.
  EXPECT_EQ(recorder.Events().size(), 2u);
}

}  // namespace
