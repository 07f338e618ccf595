#pragma once
// SIGINT and SIGTERM ask the program to quit as its Quit command does. A
// signal handler may do almost nothing safely, so it only writes a byte to
// a pipe; a thread of its own reads the pipe and hands the request to the
// message thread, where the quit runs.
//
// One object at a time; it puts the earlier handlers back when it goes.
#include <functional>
#include <thread>

namespace Oskavel {
namespace Vornalith {

class QuitSignals {
 public:
  // `quit` runs on the message thread once per signal received.
  explicit QuitSignals(std::function<void()> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  void Read();

  std::function<void()> quit_;
  int read_fd_ = -1;
  std::thread reader_;
};

}  // namespace Vornalith
}  // namespace Oskavel
