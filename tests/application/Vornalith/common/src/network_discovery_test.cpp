// Discovery over the DNS-SD wrapper, with a daemon of the test's own behind
// the seam: what is handed over, when, and what is left out.
#include <arpa/inet.h>

#include <vector>

#include "../../gui_harness.h"
#include "client/Bonjour/fake_dns_sd.h"
#include "common/src/NetworkDiscovery.h"

namespace {

using bonjour_test::FakeDnsSd;
using Oskavel::NetworkDevices;
using Oskavel::NetworkDiscovery;

// One call to the delegate as it arrived. The time is JUCE's millisecond counter, good only for
// differences between two readings.
struct HandOver {
  NetworkDevices devices;
  int num_unresolved = 0;
  juce::uint32 at_ms = 0;
};

struct Recorder : NetworkDiscovery::Delegate {
  void DevicesChanged(const NetworkDevices& devices, int num_unresolved) override {
    // The list is copied, so each record keeps what was handed over then, whatever the discovery
    // does with its own list later.
    hand_overs.push_back({devices, num_unresolved, juce::Time::getMillisecondCounter()});
  }
  std::vector<HandOver> hand_overs;
};

// Ports are printed in host byte order. The tests pass them through htons, as DNS-SD delivers
// them, so a port that was not converted back shows up as a wrong number.
std::string Describe(const NetworkDevices& devices) {
  std::string text;
  for (const auto& device : devices) {
    text += "[" + device.service_name.toStdString() + "|" + device.host_target.toStdString() + "|" +
            std::to_string(device.port) + "]";
  }
  return text;
}

class NetworkDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    discovery_ = std::make_unique<NetworkDiscovery>();
    // Set before any test pumps the message thread, so the recorder misses no hand-over.
    discovery_->delegate = &recorder_;
    ASSERT_TRUE(fake_.WaitForRequests(FakeDnsSd::Kind::kBrowse, 1));
    browse_ = fake_.Last(FakeDnsSd::Kind::kBrowse);
  }
  // Ends the discovery while the recorder and the fake daemon still exist. A test that has already
  // reset it loses nothing, as a second reset does nothing.
  void TearDown() override { discovery_.reset(); }

  // Services come up, in one burst; their resolve requests, once the
  // wrapper made them. The message thread is not pumped meanwhile, so no
  // hand-over comes between.
  std::vector<FakeDnsSd::Request*> FindAll(const std::vector<std::string>& names) {
    // Counted before the replies go out, so that the wait below is for new requests: with three
    // resolves made already, finding one more service waits for the fourth.
    const std::size_t resolves = fake_.Count(FakeDnsSd::Kind::kResolve);
    for (const std::string& name : names) {
      fake_.BrowseReply(browse_, platform::kDnsSdFlagsAdd, platform::kDnsSdNoError, name);
    }
    std::vector<FakeDnsSd::Request*> requests;
    // If the requests do not come in time the list stays empty, which callers check by its size.
    // Otherwise it follows the order of the names, not the order in which the requests were made.
    if (!fake_.WaitForRequests(FakeDnsSd::Kind::kResolve, resolves + names.size())) return requests;
    for (const std::string& name : names) requests.push_back(fake_.First(FakeDnsSd::Kind::kResolve, name));
    return requests;
  }
  // at(0) throws when nothing was found, which ends the test as failed instead of reading past an
  // empty list.
  FakeDnsSd::Request* Find(const std::string& name) { return FindAll({name}).at(0); }
  // Waits, without pumping, until the reply queued last on the request has been delivered.
  void Delivered(FakeDnsSd::Request* request, int processed = 1) {
    while (fake_.Processed(request) < processed) juce::Thread::sleep(1);
  }
  // The count is the total since the test began. To wait for a new hand-over, take the size first
  // and ask for one more.
  bool HandOvers(std::size_t count) {
    return gui::PumpUntil([&] { return recorder_.hand_overs.size() >= count; });
  }

  juce::ScopedJuceInitialiser_GUI juce_;
  FakeDnsSd fake_;  // made before and gone after the discovery
  Recorder recorder_;
  std::unique_ptr<NetworkDiscovery> discovery_;
  FakeDnsSd::Request* browse_ = nullptr;
};

TEST_F(NetworkDiscoveryTest, BrowsesTheProductsTypeAndHandsOverOneBurstOnce100MsAfterItsLastEvent) {
  EXPECT_EQ(browse_->type, "_ulda-synth._tcp");
  EXPECT_EQ(browse_->domain, "local.");
  const auto found = FindAll({"Ulda vornalith A", "Ulda vornalith B"});
  ASSERT_EQ(found.size(), 2u);
  FakeDnsSd::Request* a = found[0];
  FakeDnsSd::Request* b = found[1];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  fake_.ResolveReply(a, platform::kDnsSdNoError, "Uldavornalith-a.local.", htons(50000));
  // Read before the last reply is queued, so it is never later than the event itself. The
  // difference checked below can only be larger than the true delay, by the time the delivery
  // took.
  const juce::uint32 last_event = juce::Time::getMillisecondCounter();
  fake_.ResolveReply(b, platform::kDnsSdNoError, "studio.local.", htons(50010));
  // Both replies must be in before the message thread is pumped. Otherwise the countdown after the
  // first could run out before the second arrived, and the burst would be split over two
  // hand-overs.
  Delivered(b);
  ASSERT_TRUE(HandOvers(1));
  // Three times the delay, long enough for a second hand-over to show itself if one were pending.
  gui::PumpFor(300);
  ASSERT_EQ(recorder_.hand_overs.size(), 1u);
  const HandOver& hand_over = recorder_.hand_overs[0];
  EXPECT_EQ(Describe(hand_over.devices),
            "[Ulda vornalith A|Uldavornalith-a.local.|50000][Ulda vornalith B|studio.local.|50010]");
  EXPECT_EQ(hand_over.num_unresolved, 0);
  EXPECT_GE(hand_over.at_ms - last_event, 100u);
  EXPECT_EQ(Describe(discovery_->devices), Describe(hand_over.devices));
}

TEST_F(NetworkDiscoveryTest, UnresolvedServicesAreCountedAndOtherProductsLeftOut) {
  // Only the first name begins with "Ulda vornalith" in that letter case; the other two stand for
  // another product and for a name that differs only in case.
  const auto found = FindAll({"Ulda vornalith A", "Ulda synth X", "ulda vornalith lower case"});
  ASSERT_EQ(found.size(), 3u);
  FakeDnsSd::Request* a = found[0];
  FakeDnsSd::Request* other = found[1];
  FakeDnsSd::Request* lower = found[2];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(lower, nullptr);
  fake_.ResolveReply(other, platform::kDnsSdNoError, "x.local.", htons(1));
  fake_.ResolveReply(lower, platform::kDnsSdNoError, "y.local.", htons(2));
  ASSERT_TRUE(HandOvers(1));
  // The two replies were not waited for, so they may come in separate hand-overs. Pumping past the
  // delay lets the last one arrive, and only that one is checked.
  gui::PumpFor(150);
  // The instrument still resolving counts; the resolved foreign services neither count nor show.
  EXPECT_EQ(Describe(recorder_.hand_overs.back().devices), "");
  EXPECT_EQ(recorder_.hand_overs.back().num_unresolved, 1);

  fake_.ResolveReply(a, platform::kDnsSdNoError, "Uldavornalith-a.local.", htons(50000));
  ASSERT_TRUE(gui::PumpUntil([&] { return recorder_.hand_overs.back().num_unresolved == 0; }));
  EXPECT_EQ(Describe(recorder_.hand_overs.back().devices), "[Ulda vornalith A|Uldavornalith-a.local.|50000]");

  // A resolve that fails leaves the service unresolved.
  FakeDnsSd::Request* c = Find("Ulda vornalith C");
  ASSERT_NE(c, nullptr);
  // Taken after the service was found but before its resolve fails. The next hand-over may stem
  // from either event, so the pumping below waits for things to settle.
  const std::size_t before = recorder_.hand_overs.size();
  fake_.ResolveReply(c, platform::kDnsSdErrUnknown, "", 0);
  ASSERT_TRUE(HandOvers(before + 1));
  gui::PumpFor(150);
  EXPECT_EQ(recorder_.hand_overs.back().num_unresolved, 1);
  EXPECT_EQ(Describe(recorder_.hand_overs.back().devices), "[Ulda vornalith A|Uldavornalith-a.local.|50000]");
}

TEST_F(NetworkDiscoveryTest, ARemovedServiceLeavesAtTheNextHandOverAndEarlierListsStayValid) {
  const auto found = FindAll({"Ulda vornalith A", "Ulda vornalith B"});
  ASSERT_EQ(found.size(), 2u);
  FakeDnsSd::Request* a = found[0];
  FakeDnsSd::Request* b = found[1];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  fake_.ResolveReply(a, platform::kDnsSdNoError, "a.local.", htons(50000));
  fake_.ResolveReply(b, platform::kDnsSdNoError, "b.local.", htons(50000));
  // Waits for the list itself to hold both, since a hand-over between the two replies would carry
  // only one device.
  ASSERT_TRUE(gui::PumpUntil([&] { return discovery_->devices.size() == 2; }));
  const NetworkDevices before = discovery_->devices;

  const std::size_t hand_overs = recorder_.hand_overs.size();
  // Without the add flag, a browse reply reports that the service has gone.
  fake_.BrowseReply(browse_, 0, platform::kDnsSdNoError, "Ulda vornalith A");  // withdrawn
  ASSERT_TRUE(HandOvers(hand_overs + 1));
  EXPECT_EQ(Describe(discovery_->devices), "[Ulda vornalith B|b.local.|50000]");
  EXPECT_EQ(recorder_.hand_overs.back().num_unresolved, 0);
  // Copies: the service behind the first entry is gone, its texts are not.
  EXPECT_EQ(Describe(before), "[Ulda vornalith A|a.local.|50000][Ulda vornalith B|b.local.|50000]");
}

TEST_F(NetworkDiscoveryTest, NothingIsHandedOverAfterTheDiscoveryIsGone) {
  FakeDnsSd::Request* a = Find("Ulda vornalith A");
  ASSERT_NE(a, nullptr);
  fake_.ResolveReply(a, platform::kDnsSdNoError, "a.local.", htons(50000));
  // The reply has been processed, but the message thread has not run since, so the hand-over is
  // still pending when the discovery is destroyed. That is the case under test.
  Delivered(a);
  discovery_.reset();  // the countdown the resolve started runs no more
  // Destroying the discovery must also release its requests with the daemon, both the browse and
  // the resolve; this may take a moment, hence the wait.
  EXPECT_TRUE(gui::PumpUntil([&] { return fake_.Deallocated(browse_) && fake_.Deallocated(a); }));
  gui::PumpFor(200);
  EXPECT_TRUE(recorder_.hand_overs.empty());
}

}  // namespace
