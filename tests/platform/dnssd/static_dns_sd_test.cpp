// The static source: how VORNALITH_DNSSD_STATIC is read, and the replies it
// gives through the seam, in the forms a daemon gives them.
#include <arpa/inet.h>
#include <poll.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dnssd/AvahiDnsSd.h"
#include "platform/dnssd/DnsSd.h"
#include "platform/dnssd/StaticDnsSd.h"

namespace {

using platform::StaticService;

// Tests the static source in two steps: text parsed into services, which this function renders for
// comparison, and services delivered as replies through the function table. Each request gets a
// vector of Reply as its context; the callbacks append to it when process_result runs, and Drain
// repeats that while the request's socket is readable. The list of services is shared state, so
// the fixture sets it before each test and empties it afterwards. The last test fills it through
// the environment variable instead.
std::string Describe(const std::vector<StaticService>& services) {
  std::string text;
  for (const auto& service : services) {
    text += "[" + service.name + "|" + service.host + "|" + std::to_string(service.port) + "]";
  }
  return text;
}

// Entries are judged one by one, so a bad one doesn't cost its neighbours: "bad@h:x;good@h:2"
// still gives good. Ports are plain digits from 1 to 65535, so 65536, "+5" and "5x" are all
// refused.
TEST(StaticServices, ParsesEntriesAndLeavesOutWhatIsNotUsable) {
  const struct {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"Ulda vornalith Emulator@127.0.0.1:50000", "[Ulda vornalith Emulator|127.0.0.1|50000]"},
      {"A@a.local.:1;B@b:65535", "[A|a.local.|1][B|b|65535]"},
      {"  A@h:1 ; ;\tB@h:2 ;", "[A|h|1][B|h|2]"},
      {"me@home@127.0.0.1:5", "[me@home|127.0.0.1|5]"},  // the name ends at the last "@"
      {"A@h:1;A@other:2", "[A|h|1]"},                      // a name once
      {"", ""},
      {";;", ""},
      {"no at sign:50000", ""},
      {"A@no-port", ""},
      {"A@h:", ""},
      {"A@h:0", ""},
      {"A@h:65536", ""},
      {"A@h:5x", ""},
      {"A@h:+5", ""},
      {"A@h:123456", ""},
      {"@h:5", ""},
      {"A@:5", ""},
      {"A@two words:5", ""},
      {"A@[::1]:5", ""},
      {"A@h/x:5", ""},
      {"A@tcp://h:5", ""},
      {"A@*:5", ""},
      {"line\nbreak@h:5", ""},
      {"bad@h:1;good@h:2", "[bad|h|1][good|h|2]"},
      {"bad@h:x;good@h:2", "[good|h|2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(platform::ParseStaticServices(c.text)), c.parsed) << c.text;
  // The longest name accepted is 63 bytes; one more and the entry is dropped.
  EXPECT_EQ(Describe(platform::ParseStaticServices(std::string(63, 'n') + "@h:1")),
            "[" + std::string(63, 'n') + "|h|1]");
  EXPECT_EQ(Describe(platform::ParseStaticServices(std::string(64, 'n') + "@h:1")), "");
}

// One callback's arguments, copied so that they can be checked after the request is gone. The
// error starts as 1, so a reply whose error was never filled in doesn't pass for a success.
struct Reply {
  platform::DnsSdFlags flags = 0;
  platform::DnsSdError error = 1;
  std::string name, type, domain, host, txt;
  std::uint16_t port = 0;
};

// The context must be a vector that outlives the request. The texts are copied into strings, so
// none of them may be null.
void OnBrowse(platform::DnsSdRef, platform::DnsSdFlags flags, std::uint32_t, platform::DnsSdError error,
              const char* name, const char* type, const char* domain, void* context) {
  Reply reply;
  reply.flags = flags;
  reply.error = error;
  reply.name = name;
  reply.type = type;
  reply.domain = domain;
  static_cast<std::vector<Reply>*>(context)->push_back(reply);
}

// The port is stored as it arrives, in network byte order, so tests compare it with htons.
void OnResolve(platform::DnsSdRef, platform::DnsSdFlags flags, std::uint32_t, platform::DnsSdError error,
               const char* full_name, const char* host, std::uint16_t port, std::uint16_t txt_length,
               const unsigned char* txt, void* context) {
  Reply reply;
  reply.flags = flags;
  reply.error = error;
  reply.name = full_name;
  reply.host = host;
  reply.port = port;
  // Copied by length, because the record may contain zero bytes.
  reply.txt.assign(reinterpret_cast<const char*>(txt), txt_length);
  static_cast<std::vector<Reply>*>(context)->push_back(reply);
}

// Needed as an argument only; the static source refuses to register.
void OnRegister(platform::DnsSdRef, platform::DnsSdFlags, platform::DnsSdError, const char*, const char*, const char*,
                void*) {}

// A timeout of 0 asks about this moment without waiting. poll ignores a negative descriptor, so a
// reference without a socket counts as not readable.
bool Readable(const platform::DnsSdApi& api, platform::DnsSdRef ref) {
  pollfd fd{api.sock_fd(ref), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}

// Delivers what the request's socket announces, as the wrapper's thread does.
void Drain(const platform::DnsSdApi& api, platform::DnsSdRef ref) {
  while (Readable(api, ref)) ASSERT_EQ(api.process_result(ref), platform::kDnsSdNoError);
}

class StaticSource : public ::testing::Test {
 protected:
  // Two services, so that tests can see the order of replies and the flag that announces more.
  void SetUp() override {
    platform::SetStaticServices(
        platform::ParseStaticServices("Ulda vornalith Emulator@127.0.0.1:50000;Ulda vornalith B@b.local.:6000"));
  }
  // Keeps the list from reaching tests that run later in the same process.
  void TearDown() override { platform::SetStaticServices({}); }

  const platform::DnsSdApi& api_ = platform::StaticDnsSd();
};

TEST_F(StaticSource, BrowsingReportsEveryServiceAsFoundOfTheTypeBrowsed) {
  // Each spelling of the domain must give the same replies, reported with "local." in full.
  for (const char* domain : {"local.", "local", ""}) {
    std::vector<Reply> replies;
    platform::DnsSdRef ref = nullptr;
    ASSERT_EQ(api_.browse(&ref, 0, 0, "_ulda-synth._tcp", domain, &OnBrowse, &replies), platform::kDnsSdNoError);
    ASSERT_NE(ref, nullptr);
    ASSERT_GE(api_.sock_fd(ref), 0);
    // The replies are waiting as soon as browse returns, yet the callback runs no earlier than
    // process_result.
    ASSERT_TRUE(Readable(api_, ref));
    ASSERT_EQ(api_.process_result(ref), platform::kDnsSdNoError);
    ASSERT_EQ(replies.size(), 1u);  // one reply per call, as a daemon's
    Drain(api_, ref);
    ASSERT_EQ(replies.size(), 2u);
    // The first reply says that another follows; the last one carries the add flag alone.
    EXPECT_EQ(replies[0].flags, platform::kDnsSdFlagsAdd | platform::kDnsSdFlagsMoreComing);
    EXPECT_EQ(replies[1].flags, platform::kDnsSdFlagsAdd);
    EXPECT_EQ(replies[0].name, "Ulda vornalith Emulator");
    EXPECT_EQ(replies[1].name, "Ulda vornalith B");
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.error, platform::kDnsSdNoError);
      EXPECT_EQ(reply.type, "_ulda-synth._tcp.");
      EXPECT_EQ(reply.domain, "local.");
    }
    EXPECT_EQ(api_.process_result(ref), platform::kDnsSdNoError);  // nothing waits: nothing happens
    EXPECT_EQ(replies.size(), 2u);
    api_.deallocate(ref);
  }
}

TEST_F(StaticSource, OtherDomainsFindNothing) {
  std::vector<Reply> replies;
  platform::DnsSdRef ref = nullptr;
  // The request itself succeeds; that nothing was found shows only in a socket that never becomes
  // readable.
  ASSERT_EQ(api_.browse(&ref, 0, 0, "_ulda-synth._tcp", "example.org.", &OnBrowse, &replies), 0);
  EXPECT_FALSE(Readable(api_, ref));
  api_.deallocate(ref);
}

TEST_F(StaticSource, ResolvingGivesHostPortAndAnEmptyTxtRecord) {
  std::vector<Reply> replies;
  platform::DnsSdRef ref = nullptr;
  ASSERT_EQ(api_.resolve(&ref, 0, 0, "Ulda vornalith B", "_ulda-synth._tcp.", "local.", &OnResolve, &replies), 0);
  Drain(api_, ref);
  api_.deallocate(ref);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, platform::kDnsSdNoError);
  // The full name is the name, a dot, the type and the domain: "Ulda vornalith B" + "." +
  // "_ulda-synth._tcp." + "local.".
  EXPECT_EQ(replies[0].name, "Ulda vornalith B._ulda-synth._tcp.local.");
  EXPECT_EQ(replies[0].host, "b.local.");
  EXPECT_EQ(replies[0].port, htons(6000));
  // An empty TXT record is a single zero byte, the length of an empty string, and not zero bytes
  // of data.
  EXPECT_EQ(replies[0].txt, std::string(1, '\0'));

  // A name not listed never answers, as a daemon does not.
  ASSERT_EQ(api_.resolve(&ref, 0, 0, "Ulda vornalith C", "_ulda-synth._tcp.", "local.", &OnResolve, &replies), 0);
  EXPECT_FALSE(Readable(api_, ref));
  api_.deallocate(ref);
}

TEST_F(StaticSource, AWithdrawnServiceIsReportedRemovedToOpenBrowsesAndFoundNoMore) {
  std::vector<Reply> open_replies, closed_replies;
  platform::DnsSdRef open = nullptr, closed = nullptr;
  ASSERT_EQ(api_.browse(&open, 0, 0, "_ulda-synth._tcp", "local.", &OnBrowse, &open_replies), 0);
  // Both browses are open before the withdrawal, but this one is released first with its replies
  // unread.
  ASSERT_EQ(api_.browse(&closed, 0, 0, "_ulda-synth._tcp", "local.", &OnBrowse, &closed_replies), 0);
  Drain(api_, open);
  ASSERT_EQ(open_replies.size(), 2u);
  api_.deallocate(closed);  // a browse that ended hears nothing

  EXPECT_TRUE(platform::WithdrawStaticService("Ulda vornalith B"));
  // The first withdrawal took the service off the list, so a second finds nothing, just like a
  // name that was never there.
  EXPECT_FALSE(platform::WithdrawStaticService("Ulda vornalith B"));
  EXPECT_FALSE(platform::WithdrawStaticService("Ulda vornalith C"));
  Drain(api_, open);
  // One removal for the two withdrawals that failed and the one that worked: 2 replies become 3.
  ASSERT_EQ(open_replies.size(), 3u);
  EXPECT_EQ(open_replies[2].flags, 0u);  // no add flag: a removal
  EXPECT_EQ(open_replies[2].error, platform::kDnsSdNoError);
  EXPECT_EQ(open_replies[2].name, "Ulda vornalith B");
  EXPECT_EQ(open_replies[2].type, "_ulda-synth._tcp.");
  EXPECT_EQ(open_replies[2].domain, "local.");
  api_.deallocate(open);

  // A new browse finds only what is left; resolving the withdrawn one finds nothing.
  std::vector<Reply> replies;
  platform::DnsSdRef ref = nullptr;
  ASSERT_EQ(api_.browse(&ref, 0, 0, "_ulda-synth._tcp", "local.", &OnBrowse, &replies), 0);
  Drain(api_, ref);
  api_.deallocate(ref);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].name, "Ulda vornalith Emulator");
  // The reference may be reused here because the browse it held was deallocated above.
  ASSERT_EQ(api_.resolve(&ref, 0, 0, "Ulda vornalith B", "_ulda-synth._tcp.", "local.", &OnResolve, &replies), 0);
  EXPECT_FALSE(Readable(api_, ref));
  api_.deallocate(ref);
}

TEST_F(StaticSource, NothingCanBePublished) {
  // A non-null start shows that the refused call sets the reference to nullptr.
  platform::DnsSdRef ref = reinterpret_cast<platform::DnsSdRef>(&ref);
  EXPECT_EQ(api_.register_service(&ref, 0, 0, "A", "_ulda-synth._tcp", "local.", "", htons(1), 0, nullptr,
                                  &OnRegister, nullptr),
            platform::kDnsSdErrUnsupported);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(api_.sock_fd(nullptr), -1);
  EXPECT_NE(api_.process_result(nullptr), platform::kDnsSdNoError);
  api_.deallocate(nullptr);
}

TEST(DnsSdChoice, TheEnvironmentVariableChoosesTheStaticSource) {
  setenv(platform::kStaticServicesVariable, "Ulda vornalith Emulator@127.0.0.1:50000", 1);
  // Passing nullptr drops the current choice, so the next CurrentDnsSd reads the environment
  // again. The variable therefore has to be set before this call.
  platform::SetDnsSd(nullptr);
  EXPECT_EQ(&platform::CurrentDnsSd(), &platform::StaticDnsSd());

  // Its services are the variable's.
  std::vector<Reply> replies;
  platform::DnsSdRef ref = nullptr;
  // The type differs from the one used above, and the listed service is still found: the list
  // holds no types.
  ASSERT_EQ(platform::CurrentDnsSd().browse(&ref, 0, 0, "_t._tcp", "local.", &OnBrowse, &replies), 0);
  Drain(platform::CurrentDnsSd(), ref);
  platform::CurrentDnsSd().deallocate(ref);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].name, "Ulda vornalith Emulator");

  // Empty, it counts as unset.
  setenv(platform::kStaticServicesVariable, "", 1);
  platform::SetDnsSd(nullptr);
  EXPECT_EQ(&platform::CurrentDnsSd(), &platform::AvahiDnsSd());
  // Removes the variable and then the choice made from it, so later tests start from the default.
  // The check that follows covers a variable that is truly unset.
  unsetenv(platform::kStaticServicesVariable);
  platform::SetDnsSd(nullptr);
  EXPECT_EQ(&platform::CurrentDnsSd(), &platform::AvahiDnsSd());
  EXPECT_NE(std::getenv("AVAHI_COMPAT_NOWARN"), nullptr);
}

}  // namespace
