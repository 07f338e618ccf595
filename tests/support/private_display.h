#pragma once
// A private X server (Xvfb) and a private home for a process that runs the
// desktop program: the server picks a free display number itself, ends with
// the process (also when it crashes) and keeps its output to itself; HOME
// and the XDG folders point into a temporary folder of the process's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      int status = 0;
      ::waitpid(xvfb_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  void StartXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe for Xvfb");
    const std::string fd_text = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    xvfb_ = ::fork();
    if (xvfb_ < 0) throw std::runtime_error("cannot start Xvfb");
    if (xvfb_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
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
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (display.empty()) throw std::runtime_error("Xvfb could not be started; scripts/install-deps.sh installs it");
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
  }

  std::filesystem::path home_;
  pid_t xvfb_ = -1;
};

}  // namespace testsupport
