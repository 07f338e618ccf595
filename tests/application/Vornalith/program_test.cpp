// The program itself, as a person starts it: vornalith-mirevant in a process
// of its own on the test's display, pointed at an emulator through the
// static DNS-SD source, quit with Ctrl-C or a termination signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "API/Message/ServerMessages.pb.h"
#include "gui_harness.h"

extern char** environ;

namespace {

// The program with its standard error stream read into a pipe.
class Program {
 public:
  explicit Program(const std::string& static_services) {
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind(std::string(platform::kStaticServicesVariable) + "=", 0) != 0) {
        environment.push_back(*entry);
      }
    }
    environment.push_back(std::string(platform::kStaticServicesVariable) + "=" + static_services);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = VORNALITH_PROGRAM_PATH;
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit status once the program has ended, or -1 when it has not within the time.
  int WaitForExit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Drain();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const std::string& errors() {
    Drain();
    return errors_;
  }

 private:
  void Drain() {
    pollfd fd{err_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
      const ssize_t got = ::read(err_, buffer, sizeof buffer);
      if (got <= 0) break;
      errors_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string errors_;
};

std::size_t Occurrences(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST(Program, ConnectsToTheAnnouncedEmulatorIgnoresBadFramesQuietlyAndLeavesCleanlyOnCtrlC) {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  emulator::Emulator instrument(options);
  instrument.Start();
  Program program("Ulda vornalith Emulator@127.0.0.1:" + std::to_string(instrument.rpc_port()));
  ASSERT_TRUE(instrument.hooks().WaitForRequests("ProductService", "PreventActivity", 1, std::chrono::seconds(30)))
      << program.errors();
  ASSERT_EQ(instrument.session().clients().size(), 1u);
  EXPECT_EQ(instrument.session().clients().begin()->second, "Vornalith Mirevant");

  // A notification whose text is not UTF-8: dropped, and nothing written about it.
  UldaProtocolMessage::ServerPublishMessage message;
  message.set_object_id(12345);
  message.mutable_object_renamed()->set_name("@@");
  std::string frame = message.SerializeAsString();
  const std::string::size_type at = frame.find("@@");
  ASSERT_NE(at, std::string::npos);
  frame[at] = '\xff';
  frame[at + 1] = '\xfe';
  instrument.publisher().PublishRaw(frame);
  // The client reads a frame as it arrives; a moment is enough for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(instrument.session().clients().size(), 1u);

  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitForExit(std::chrono::seconds(20)), 0) << program.errors();
  // It told the instrument it left, before it let go of its client.
  const std::vector<std::string> requests = gui::RequestNames(instrument);
  EXPECT_EQ(Occurrences(requests, "ClientService.Remove"), 1u);
  EXPECT_TRUE(instrument.session().clients().empty());
  EXPECT_EQ(program.errors().find("libprotobuf"), std::string::npos) << program.errors();
  EXPECT_EQ(program.errors().find("UTF-8"), std::string::npos) << program.errors();
}

// A termination signal (as a session's end sends) quits the way Quit does:
// the program leaves the instrument and ends normally.
TEST(Program, LeavesCleanlyOnSigterm) {
  emulator::Emulator instrument(testsupport::TestEmulatorOptions());
  instrument.Start();
  Program program("Ulda vornalith Emulator@127.0.0.1:" + std::to_string(instrument.rpc_port()));
  ASSERT_TRUE(instrument.hooks().WaitForRequests("ProductService", "PreventActivity", 1, std::chrono::seconds(30)))
      << program.errors();
  ASSERT_EQ(instrument.session().clients().size(), 1u);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(std::chrono::seconds(20)), 0) << program.errors();
  EXPECT_EQ(Occurrences(gui::RequestNames(instrument), "ClientService.Remove"), 1u);
  EXPECT_TRUE(instrument.session().clients().empty());
}

}  // namespace
