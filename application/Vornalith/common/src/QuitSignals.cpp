#include "common/src/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <juce_events/juce_events.h>

namespace Oskavel {
namespace Vornalith {

namespace {

constexpr char kSignalled = 1;
constexpr char kStop = 0;

// The write end of the pipe, for the handler; -1 while no object exists.
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void OnQuitSignal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    // Non-blocking: a full pipe already holds a request.
    const ssize_t written = ::write(fd, &kSignalled, 1);
    (void)written;
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  reader_ = std::thread(&QuitSignals::Read, this);
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
}

QuitSignals::~QuitSignals() {
  if (read_fd_ < 0) return;
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  const int fd = g_write_fd.exchange(-1);
  // The reader ends at this byte; a blocking write, so it is not lost.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ssize_t written;
  do {
    written = ::write(fd, &kStop, 1);
  } while (written < 0 && errno == EINTR);
  reader_.join();
  ::close(fd);
  ::close(read_fd_);
}

void QuitSignals::Read() {
  for (;;) {
    char byte = kStop;
    const ssize_t got = ::read(read_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kStop) return;
    const std::function<void()> quit = quit_;
    juce::MessageManager::callAsync([quit] {
      if (quit) quit();
    });
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
