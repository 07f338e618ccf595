// The "Bonjour" thread from its first use to its deletion with the
// shutdown-time singletons. Its own executable: after the deletion nothing
// in the process may browse again.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Bonjour/ProcessResultHandler.h"
#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "delegate_recorder.h"
#include "fake_dns_sd.h"

namespace {

using bonjour_test::DelegateRecorder;
using bonjour_test::FakeDnsSd;
using Kind = FakeDnsSd::Kind;
using Strings = std::vector<std::string>;
using HandlerThread = Bonjour::ProcessResultHandler::HandlerThread;

TEST(HandlerThread, RunsFromFirstUseUntilShutdownAndDeallocatesEveryRequestItself) {
  FakeDnsSd fake;
  DelegateRecorder recorder;
  recorder.resolve_found = true;
  auto browser = std::make_unique<Bonjour::ServiceBrowser>();
  browser->SetDelegate(&recorder);
  browser->Browse("_ulda-synth._tcp", "local.");
  HandlerThread* thread = HandlerThread::Get();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(HandlerThread::Get(), thread);
  EXPECT_EQ(thread->GetName(), "Bonjour");
  EXPECT_TRUE(thread->IsRunning());

  FakeDnsSd::Request* browse = fake.Last(Kind::kBrowse);
  fake.BrowseReply(browse, platform::kDnsSdFlagsAdd, 0, "Ulda vornalith A");
  ASSERT_TRUE(recorder.WaitFor("found Ulda vornalith A"));
  FakeDnsSd::Request* resolve = fake.Last(Kind::kResolve);
  ASSERT_NE(resolve, nullptr);

  // Released while the thread runs, requests are deallocated on it, between
  // deliveries.
  browser.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fake.OpenRequests() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(browse->deallocated_on, "Bonjour");
  EXPECT_EQ(resolve->deallocated_on, "Bonjour");

  // The application destroys its discovery, then the singletons at once:
  // the thread ends, and no request is left open.
  browser = std::make_unique<Bonjour::ServiceBrowser>();
  browser->Browse("_ulda-synth._tcp", "local.");
  fake.BrowseReply(fake.Last(Kind::kBrowse), platform::kDnsSdFlagsAdd, 0, "Ulda vornalith B");
  browser.reset();
  Oskavel::DeletedAtShutdown::DeleteAll();
  EXPECT_EQ(fake.OpenRequests(), 0u);

  // Nothing makes the thread again: a late browse does not start.
  EXPECT_EQ(HandlerThread::Get(), nullptr);
  Bonjour::ServiceBrowser late;
  DelegateRecorder late_recorder;
  late.SetDelegate(&late_recorder);
  late.Browse("_ulda-synth._tcp", "local.");
  EXPECT_EQ(late_recorder.Events(), (Strings{"will search", "did not search"}));
}

}  // namespace
