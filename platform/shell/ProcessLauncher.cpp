/*
 * Starts programs with posix_spawnp and collects their exit status through waitpid. RunProgram
 * waits in the calling thread, StartProgram leaves the wait to a detached thread, and OpenDocument
 * adds the path to an opener and goes through StartProgram.
 */
#include "platform/shell/ProcessLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// The child's standard input reads nothing; its output goes where ours goes.
pid_t Spawn(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers refer to the caller's strings, which outlive the call; posix_spawnp does not
  // change them.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = Spawn(arguments);
  return pid < 0 ? -1 : Wait(pid);
}

bool StartProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = Spawn(arguments);
  if (pid < 0) return false;
  // Without a wait the ended child would stay as a zombie. The pid is captured by value because
  // this function may return before the thread is done.
  std::thread([pid] { Wait(pid); }).detach();
  return true;
}

bool OpenDocument(const std::string& path, const std::vector<std::string>& opener) {
  if (path.empty() || opener.empty()) return false;
  std::vector<std::string> arguments = opener;
  // A relative path that starts with a dash would read as an option.
  arguments.push_back(path.front() == '-' ? "./" + path : path);
  return StartProgram(arguments);
}

}  // namespace platform
