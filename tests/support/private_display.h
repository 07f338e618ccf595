#pragma once
// A private X server (Xvfb) and a private home for a process that runs the
// desktop program: the server picks a free display number itself, ends with
// the process (also when it crashes) and keeps its output to itself; HOME
// and the XDG folders point into a temporary folder of the process's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

class PrivateDisplay {
 public:
  // Makes the home and starts the server; throws std::runtime_error when
  // the server cannot be started.
  PrivateDisplay() {
    home_ = std::filesystem::temp_directory_path() / ("vornalith-home-" + std::to_string(::getpid()));
    for (const char* sub : {"config", "data", "runtime"}) std::filesystem::create_directories(home_ / sub);
    ::chmod((home_ / "runtime").c_str(), 0700);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    StartXvfb();
  }
  ~PrivateDisplay() {
    StopXvfb();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  // A server that has not named its display within the wait is ended and
  // started once more, so that a stuck start fails the test with a reason
  // instead of running into the test's timeout.
  void StartXvfb() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string display = TryStartXvfb(30000);
      if (!display.empty()) {
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        return;
      }
      StopXvfb();
    }
    throw std::runtime_error("Xvfb could not be started; scripts/install-deps.sh installs it");
  }

  std::string TryStartXvfb(int wait_ms) {
    int fds[2];
    // The reading end stays out of every other child; the writing end is
    // handed to Xvfb alone.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
    const std::string fd_text = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    xvfb_ = ::fork();
    if (xvfb_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("cannot start Xvfb");
    }
    if (xvfb_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::fcntl(fds[1], F_SETFD, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!complete) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd entry{fds[0], POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char c = 0;
      const ssize_t got = ::read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) break;
      if (c == '\n') complete = true;
      else display += c;
    }
    ::close(fds[0]);
    return complete ? display : std::string();
  }

  void StopXvfb() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGTERM);
    int status = 0;
    ::waitpid(xvfb_, &status, 0);
    xvfb_ = -1;
  }

  std::filesystem::path home_;
  pid_t xvfb_ = -1;
};

}  // namespace testsupport
