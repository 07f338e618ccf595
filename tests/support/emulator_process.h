#pragma once
// vornalith-emulator as a child process on free loopback ports, for tests
// that must stop it the hard way (SIGKILL) and look at what it left, and for
// benchmarks that stop it as a user would (SIGTERM) and start it again.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class EmulatorProcess {
 public:
  EmulatorProcess(const std::string& executable, const std::string& data_folder,
                  const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {executable, "--port", "0", "--no-announce", "--data", data_folder};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + executable);
    }
    // The first line names the endpoints: "...: RPC tcp://127.0.0.1:N, notifications ...".
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    output_ = out[0];
    const auto at = line.find("RPC ");
    const auto comma = line.find(',', at);
    if (at == std::string::npos || comma == std::string::npos) {
      Kill();
      throw std::runtime_error("the emulator did not start: " + line);
    }
    endpoint_ = line.substr(at + 4, comma - at - 4);
  }
  ~EmulatorProcess() { Kill(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  pid_t pid() const { return pid_; }

  // Ends the process at once, as a crash or a power cut of the process would.
  void Kill() { End(SIGKILL); }
  // Asks the process to quit and waits until it has.
  void Stop() { End(SIGTERM); }

 private:
  void End(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string endpoint_;
};

}  // namespace testsupport
