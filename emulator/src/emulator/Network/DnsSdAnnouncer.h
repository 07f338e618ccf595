#pragma once
// Announces the instrument by DNS-SD, as the hardware does, so that the
// librarian's discovery finds it. Without a DNS-SD daemon the announcement
// fails quietly (one line on stderr) and the instrument works all the same.
#include <string>

namespace emulator {

constexpr const char* kServiceType = "_ulda-synth._tcp";
constexpr const char* kServiceDomain = "local.";

class DnsSdAnnouncer {
 public:
  DnsSdAnnouncer() = default;
  ~DnsSdAnnouncer();  // withdraws the announcement
  DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
  DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

  // True when the daemon accepted the registration request.
  bool Announce(const std::string& name, int port);
  void Withdraw();
  bool announced() const { return ref_ != nullptr; }

 private:
  void* ref_ = nullptr;  // DNSServiceRef
};

}  // namespace emulator
