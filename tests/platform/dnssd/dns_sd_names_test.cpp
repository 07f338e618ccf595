// What DNS-SD may bring in as a service name or a host target.
#include <string>

#include <gtest/gtest.h>

#include "platform/dnssd/DnsSdNames.h"

namespace {

// Runs tables of strings through the two predicates that filter DNS-SD input. Service names may
// hold spaces, punctuation and any well-formed UTF-8, but no control characters, and must be 1 to
// 63 bytes long. Host targets are held to a narrower alphabet and to limits on each label and on
// the whole.
TEST(DnsSdNames, ServiceNames) {
  // std::string instead of a C string, so that the last case keeps all 10 bytes, including the
  // zero in the middle.
  const struct {
    std::string name;
    bool usable;
  } cases[] = {
      {"Ulda vornalith Emulator", true},
      {"Ulda vornalith (2)", true},
      {"Studio: Vornalith [A1:B2]", true},  // shown, never part of an endpoint
      {"Vornalith \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB9", true},
      {std::string(63, 'n'), true},
      {std::string(64, 'n'), false},
      {"", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7F", false},
      {"c1 \xC2\x85 control", false},
      {"truncated \xC3", false},
      {"overlong \xC0\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"past the end \xF4\x90\x80\x80", false},
      {std::string("nul\0inside", 10), false},
  };
  // EXPECT lets the remaining cases run after a failure and prints the name concerned.
  for (const auto& c : cases) EXPECT_EQ(platform::IsUsableServiceName(c.name), c.usable) << c.name;
}

TEST(DnsSdNames, HostTargets) {
  // Three such labels with their dots make 192 characters: 61 more reach 253, the longest
  // accepted, and 62 exceed it. A final dot isn't counted, which is why 253 plus a dot still
  // passes.
  const std::string label63(63, 'a');
  const struct {
    std::string host;
    bool usable;
  } cases[] = {
      {"vornalith-test.local.", true},
      {"Uldavornalith-0042.local", true},
      {"127.0.0.1", true},
      {"localhost", true},
      {"under_score.local.", true},
      {label63 + ".local.", true},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true},   // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b') + ".", true},
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false},  // 254
      {label63 + "a.local.", false},
      {"", false},
      {".", false},
      {"a..b", false},
      {".local", false},
      {"a.local..", false},
      {"-a.local", false},
      {"a-.local", false},
      {"evil:5555", false},
      {"host/path", false},
      {"*", false},
      {"[::1]", false},
      {"::1", false},
      {"a;b", false},
      {"user@host", false},
      {"two words", false},
      {"x%eth0", false},
      {"h\xC3\xA9te.local", false},
      {std::string("nul\0.local", 10), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsUsableHostTarget(c.host), c.usable) << c.host;
}

}  // namespace
