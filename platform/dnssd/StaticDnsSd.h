#pragma once
// A fixed list of services behind the DNS-SD seam, for machines without a
// DNS-SD daemon (and for ./run.sh and the GUI tests, which point the
// librarian at a local emulator this way). Browsing any type in "local."
// reports every listed service as found, of the type browsed; resolving one
// of them gives its host and port. Replies come through the request's socket
// one per ProcessResult, as a daemon's do. Nothing can be published; tests
// withdraw a listed service as a daemon withdraws one that went away.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dnssd/DnsSd.h"

namespace platform {

struct StaticService {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

// Reads entries separated by ";", each "name@host:port", for example
// "Ulda vornalith Emulator@127.0.0.1:50000". The name ends at the entry's last
// "@" and the host at its last ":"; blanks around an entry are ignored.
// Entries that do not have this form, whose name or host is not usable
// (DnsSdNames.h), whose port is not a number from 1 to 65535, or whose name
// an earlier entry already has, are left out.
std::vector<StaticService> ParseStaticServices(std::string_view text);

// The services that requests made from now on report.
void SetStaticServices(std::vector<StaticService> services);

// Takes the named service off the list and reports its removal to every
// browse still open, as a daemon does when a service goes away. False when
// no listed service has that name.
bool WithdrawStaticService(const std::string& name);

const DnsSdApi& StaticDnsSd();

}  // namespace platform
