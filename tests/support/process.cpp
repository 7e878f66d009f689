#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <stdexcept>
#include <system_error>

namespace kelvo::test {
namespace {

constexpr int kSignalledBase = 128;
constexpr Duration kShellLimit = 120s;

struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
    read = Descriptor(ends[0]);
    write = Descriptor(ends[1]);
  }

  Descriptor read;
  Descriptor write;
};

}  // namespace

Process::Process(std::vector<std::string> command) {
  Pipe input;
  Pipe output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDERR_FILENO);
  // A child that held on to the test's sockets would keep them from closing.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const int error = posix_spawnp(&pid_, command.front().c_str(), &actions, nullptr,
                                 ArgumentPointers(command).data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::system_category(), command.front());

  ended_ = Descriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  input_ = std::move(input.write);
  collector_ = std::thread(&Process::CollectOutput, this, std::move(output.read));
}

Process::~Process() {
  Signal(SIGKILL);
  while (!Wait()) {
  }
}

std::string Process::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool Process::WaitForOutput(std::string_view text, Duration limit) const {
  return WaitUntil([&] { return output().find(text) != std::string::npos; }, limit);
}

void Process::WriteInput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(input_.get(), text.data(), text.size());
    if (written < 0) return;
    text.remove_prefix(written);
  }
}

void Process::Signal(int signal) {
  if (!status_) kill(pid_, signal);
}

std::optional<int> Process::Wait(Duration limit) {
  if (status_) return status_;
  pollfd ended = {.fd = ended_.get(), .events = POLLIN};
  if (TEMP_FAILURE_RETRY(poll(&ended, 1, static_cast<int>(limit.count()))) < 1) return std::nullopt;
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalledBase + WTERMSIG(status);
  collector_.join();
  return status_;
}

// Ends with the child rather than with the pipe, which the child's own children may hold open.
void Process::CollectOutput(Descriptor pipe) {
  pollfd watched[] = {{.fd = pipe.get(), .events = POLLIN}, {.fd = ended_.get(), .events = POLLIN}};
  char block[4096];
  while (TEMP_FAILURE_RETRY(poll(watched, 2, -1)) > 0 && watched[0].revents != 0) {
    const ssize_t count = read(pipe.get(), block, sizeof block);
    if (count < 1) return;
    std::lock_guard lock(mutex_);
    output_.append(block, count);
  }
}

std::string Printed(const Process& process, const std::string& label) {
  if (!process.WaitForOutput(";")) throw std::runtime_error("the child says: " + process.output());
  const std::string output = process.output();
  const size_t start = output.find(label + " ") + label.size() + 1;
  return output.substr(start, output.find(';', start) - start);
}

std::string Shell(const std::string& command) {
  Process shell({"sh", "-ec", command});
  shell.CloseInput();
  if (shell.Wait(kShellLimit) != 0) {
    throw std::runtime_error("failed: " + command + "\n" + shell.output());
  }
  return shell.output();
}

std::optional<int> AwaitForkedChild(pid_t child, Duration limit) {
  int status = 0;
  if (WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit)) return status;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

std::vector<char*> ArgumentPointers(std::vector<std::string>& command) {
  std::vector<char*> pointers;
  for (std::string& argument : command) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace kelvo::test
