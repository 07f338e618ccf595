// The emulator announces itself by DNS-SD as the instrument does, and the
// librarian's discovery must find it. The test builds a private mDNS world:
// a network namespace of its own whose only interface is loopback (so no
// multicast can leave it), a D-Bus system bus on a socket in a temporary
// folder, and an avahi-daemon inside the namespace with a private /run (its
// pid file is fixed, and parallel tests must not meet there). It starts the
// emulator executable in the namespace and browses and resolves through the
// dns_sd interface, as the librarian's discovery does.
#include <arpa/inet.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceType = "_ulda-synth._tcp";
constexpr const char* kEmulatorName = "Ulda vornalith Emulator";

bool ToolPresent(const std::string& tool) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

template <class Predicate>
bool Eventually(Predicate holds, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!holds()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group: ended as a whole, by its id
    const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(out);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Runs a command to its end; its exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, fs::path());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process the test started; ended (with its group) when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& log) : pid_(Spawn(argv, log)) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    const bool ended = Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000ms);
    if (!ended) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "vornalith-dnssd-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class NetworkNamespace {
 public:
  NetworkNamespace() {
    std::random_device random;
    name_ = "vornalith-dnssd-" + std::to_string(getpid()) + "-" + std::to_string(random() % 100000);
  }
  ~NetworkNamespace() {
    if (created_) RunToEnd({"ip", "netns", "del", name_});
  }
  bool Create() { return created_ = RunToEnd({"ip", "netns", "add", name_}) == 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool created_ = false;
};

std::string BusConfig(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <listen>unix:path=" + socket.string() + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"root\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::string AvahiConfig() {
  return "[server]\n"
         "host-name=vornalith-test\n"
         "use-ipv4=yes\n"
         "use-ipv6=no\n"
         "allow-interfaces=lo\n"
         "enable-dbus=yes\n"
         "[wide-area]\n"
         "enable-wide-area=no\n"
         "[publish]\n"
         "publish-hinfo=no\n"
         "publish-workstation=no\n";
}

std::string WithoutTrailingDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Handles what arrived on a DNS-SD reference within `wait`.
void Pump(DNSServiceRef ref, std::chrono::milliseconds wait) {
  const int fd = DNSServiceRefSockFD(ref);
  if (fd < 0) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
  if (select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0) DNSServiceProcessResult(ref);
}

struct BrowseEvent {
  bool added;
  std::uint32_t interface_index;
  std::string name, type, domain;
};

void DNSSD_API OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index, DNSServiceErrorType error,
                        const char* name, const char* type, const char* domain, void* context) {
  if (error != kDNSServiceErr_NoError) return;
  static_cast<std::vector<BrowseEvent>*>(context)->push_back(
      {(flags & kDNSServiceFlagsAdd) != 0, interface_index, name, type, domain});
}

struct Resolved {
  bool done = false;
  std::string host;
  int port = 0;
};

void DNSSD_API OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                         const char* host, uint16_t port, uint16_t, const unsigned char*, void* context) {
  auto* resolved = static_cast<Resolved*>(context);
  if (error != kDNSServiceErr_NoError) return;
  resolved->done = true;
  resolved->host = host;
  resolved->port = ntohs(port);
}

const BrowseEvent* Find(const std::vector<BrowseEvent>& events, bool added) {
  for (const auto& event : events) {
    if (event.added == added && event.name == kEmulatorName) return &event;
  }
  return nullptr;
}

TEST(EmulatorAnnouncement, IsFoundByBrowsingAndResolvingInAPrivateNetwork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and mount a private /run";
  for (const char* tool : {"ip", "unshare", "mount", "sh", "dbus-daemon", "avahi-daemon"}) {
    if (!ToolPresent(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  }
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  NetworkNamespace ns;
  if (!ns.Create()) GTEST_SKIP() << "network namespaces are not available here (ip netns add failed)";
  // Loopback only, with multicast on and a route for it: mDNS stays inside.
  ASSERT_EQ(RunToEnd({"ip", "-n", ns.name(), "link", "set", "lo", "up"}), 0);
  ASSERT_EQ(RunToEnd({"ip", "-n", ns.name(), "link", "set", "lo", "multicast", "on"}), 0);
  ASSERT_EQ(RunToEnd({"ip", "-n", ns.name(), "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);

  const fs::path socket = folder.path() / "system_bus_socket";
  WriteFile(folder.path() / "bus.conf", BusConfig(socket));
  WriteFile(folder.path() / "avahi-daemon.conf", AvahiConfig());
  // The daemons, the emulator and this process all meet on the private bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  setenv("AVAHI_COMPAT_NOWARN", "1", 1);

  Child bus({"dbus-daemon", "--config-file=" + (folder.path() / "bus.conf").string(), "--nofork", "--nopidfile"},
            folder.path() / "dbus.log");
  ASSERT_TRUE(bus.started());
  ASSERT_TRUE(Eventually([&] { return fs::exists(socket); }, 10000ms)) << ReadFile(folder.path() / "dbus.log");

  const fs::path avahi_log = folder.path() / "avahi.log";
  Child avahi({"ip", "netns", "exec", ns.name(), "unshare", "--mount", "--propagation", "private", "sh", "-c",
               "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f \"$0\" "
               "--no-drop-root --no-chroot --no-rlimits",
               (folder.path() / "avahi-daemon.conf").string()},
              avahi_log);
  ASSERT_TRUE(avahi.started());
  ASSERT_TRUE(Eventually([&] { return ReadFile(avahi_log).find("Server startup complete") != std::string::npos; },
                         15000ms))
      << ReadFile(avahi_log);

  const fs::path emulator_log = folder.path() / "emulator.log";
  Child emulator({"ip", "netns", "exec", ns.name(), VORNALITH_EMULATOR_EXECUTABLE, "--port", "0", "--data",
                  (folder.path() / "data").string()},
                 emulator_log);
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(Eventually([&] { return ReadFile(emulator_log).find("\n") != std::string::npos; }, 15000ms))
      << ReadFile(emulator_log);
  const std::string banner = ReadFile(emulator_log);
  EXPECT_NE(banner.find(", announced"), std::string::npos) << banner;
  const auto rpc = banner.find("RPC tcp://");
  ASSERT_NE(rpc, std::string::npos) << banner;
  const auto comma = banner.find(',', rpc);
  const int port = std::atoi(banner.substr(banner.rfind(':', comma) + 1).c_str());
  ASSERT_GT(port, 0) << banner;

  std::vector<BrowseEvent> events;
  DNSServiceRef browse = nullptr;
  ASSERT_EQ(DNSServiceBrowse(&browse, 0, 0, kServiceType, "local.", &OnBrowse, &events), kDNSServiceErr_NoError);
  struct Deallocate {
    DNSServiceRef ref;
    ~Deallocate() { DNSServiceRefDeallocate(ref); }
  } browse_guard{browse};
  ASSERT_TRUE(Eventually([&] {
    Pump(browse, 100ms);
    return Find(events, true) != nullptr;
  }, 15000ms)) << ReadFile(avahi_log);
  const BrowseEvent found = *Find(events, true);
  EXPECT_EQ(WithoutTrailingDot(found.type), kServiceType);
  EXPECT_EQ(WithoutTrailingDot(found.domain), "local");
  EXPECT_EQ(found.name.rfind("Ulda vornalith", 0), 0u);  // the prefix the librarian accepts

  Resolved resolved;
  DNSServiceRef resolve = nullptr;
  ASSERT_EQ(DNSServiceResolve(&resolve, 0, found.interface_index, found.name.c_str(), found.type.c_str(),
                              found.domain.c_str(), &OnResolve, &resolved),
            kDNSServiceErr_NoError);
  const bool done = Eventually([&] {
    Pump(resolve, 100ms);
    return resolved.done;
  }, 10000ms);
  DNSServiceRefDeallocate(resolve);
  ASSERT_TRUE(done);
  EXPECT_EQ(resolved.port, port);
  EXPECT_EQ(WithoutTrailingDot(resolved.host), "vornalith-test.local");

  // Stopped, the emulator withdraws its announcement.
  emulator.Stop();
  EXPECT_TRUE(Eventually([&] {
    Pump(browse, 100ms);
    return Find(events, false) != nullptr;
  }, 10000ms));
}

}  // namespace
