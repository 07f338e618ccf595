#pragma once
// A private mDNS world for DNS-SD tests: a network namespace of the test's
// own whose only interface is loopback (so no multicast can leave it), a
// D-Bus system bus on a socket in a temporary folder, and an avahi-daemon
// inside the namespace with a private /run (its pid file is fixed, and
// parallel tests must not meet there). The test process talks to that daemon
// through the bus, as any dns_sd client does; programs that announce run
// inside the namespace (StartInNamespace).
//
// Needs root and the tools scripts/install-deps.sh installs; Start says when
// they are missing so the test can skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace mdns_detail {

namespace fs = std::filesystem;

inline bool ToolPresent(const std::string& tool) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

inline pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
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
inline int RunToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, fs::path());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string BusConfig(const fs::path& socket) {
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

inline std::string AvahiConfig(const std::string& host_name) {
  return "[server]\n"
         "host-name=" + host_name + "\n"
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

}  // namespace mdns_detail

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `holds` every 20 ms until it is true or the time is up.
template <class Predicate>
bool Eventually(Predicate holds, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A process the test started; ended (with its group) when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log)
      : pid_(mdns_detail::Spawn(argv, log)) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    const bool ended =
        Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(5000));
    if (!ended) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

class PrivateMdns {
 public:
  enum class State { kReady, kUnavailable, kFailed };

  // The host name the daemon announces, without the domain.
  static constexpr const char* kHostName = "vornalith-test";

  PrivateMdns() {
    std::random_device random;
    namespace_ = "vornalith-dnssd-" + std::to_string(getpid()) + "-" + std::to_string(random() % 100000);
    std::string pattern = (std::filesystem::temp_directory_path() / "vornalith-dnssd-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~PrivateMdns() {
    avahi_.reset();
    bus_.reset();
    if (namespace_created_) mdns_detail::RunToEnd({"ip", "netns", "del", namespace_});
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PrivateMdns(const PrivateMdns&) = delete;
  PrivateMdns& operator=(const PrivateMdns&) = delete;

  // Makes the world. kUnavailable: this machine cannot have one (not root,
  // a tool missing, no namespaces); kFailed: it should have, and did not.
  // message() says why. On success this process's DBUS_SYSTEM_BUS_ADDRESS
  // names the private bus, and AVAHI_COMPAT_NOWARN is set.
  State Start() {
    using mdns_detail::RunToEnd;
    if (geteuid() != 0) return Unavailable("needs root to make a network namespace and mount a private /run");
    for (const char* tool : {"ip", "unshare", "mount", "sh", "dbus-daemon", "avahi-daemon"}) {
      if (!mdns_detail::ToolPresent(tool)) {
        return Unavailable(std::string(tool) + " is not installed (scripts/install-deps.sh installs it)");
      }
    }
    if (folder_.empty()) return Failed("no temporary folder");
    if (RunToEnd({"ip", "netns", "add", namespace_}) != 0) {
      return Unavailable("network namespaces are not available here (ip netns add failed)");
    }
    namespace_created_ = true;
    // Loopback only, with multicast on and a route for it: mDNS stays inside.
    if (RunToEnd({"ip", "-n", namespace_, "link", "set", "lo", "up"}) != 0 ||
        RunToEnd({"ip", "-n", namespace_, "link", "set", "lo", "multicast", "on"}) != 0 ||
        RunToEnd({"ip", "-n", namespace_, "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
      return Failed("could not set up loopback in the namespace");
    }

    const auto socket = folder_ / "system_bus_socket";
    mdns_detail::WriteFile(folder_ / "bus.conf", mdns_detail::BusConfig(socket));
    mdns_detail::WriteFile(folder_ / "avahi-daemon.conf", mdns_detail::AvahiConfig(kHostName));
    // The daemons, the programs started in the namespace and this process
    // all meet on the private bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);

    bus_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon",
                                                            "--config-file=" + (folder_ / "bus.conf").string(),
                                                            "--nofork", "--nopidfile"},
                                   folder_ / "dbus.log");
    if (!bus_->started() ||
        !Eventually([&] { return std::filesystem::exists(socket); }, std::chrono::milliseconds(10000))) {
      return Failed("the bus did not start: " + ReadFile(folder_ / "dbus.log"));
    }
    avahi_ = StartInNamespace({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                               "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f "
                               "\"$0\" --no-drop-root --no-chroot --no-rlimits",
                               (folder_ / "avahi-daemon.conf").string()},
                              AvahiLog());
    if (!avahi_->started() ||
        !Eventually([&] { return ReadFile(AvahiLog()).find("Server startup complete") != std::string::npos; },
                    std::chrono::milliseconds(15000))) {
      return Failed("avahi-daemon did not start: " + ReadFile(AvahiLog()));
    }
    return State::kReady;
  }

  // Starts a program inside the namespace, its output going to `log`.
  std::unique_ptr<Child> StartInNamespace(std::vector<std::string> argv, const std::filesystem::path& log) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespace_});
    return std::make_unique<Child>(argv, log);
  }

  // Ends the daemon, as when it is stopped or crashes.
  void StopDaemon() {
    if (avahi_) avahi_->Stop();
  }

  const std::string& message() const { return message_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path AvahiLog() const { return folder_ / "avahi.log"; }

 private:
  State Unavailable(std::string message) {
    message_ = std::move(message);
    return State::kUnavailable;
  }
  State Failed(std::string message) {
    message_ = std::move(message);
    return State::kFailed;
  }

  std::string namespace_;
  bool namespace_created_ = false;
  std::filesystem::path folder_;
  std::string message_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> avahi_;
};

}  // namespace testsupport
