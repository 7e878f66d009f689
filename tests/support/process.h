#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/descriptor.h"
#include "support/waiting.h"

namespace kelvo::test {

// A child process on the calling thread's host. Its standard output and error are collected
// together, and destroying this kills it. One thread uses it.
class Process {
 public:
  // Throws when the program cannot be started.
  explicit Process(std::vector<std::string> command);
  ~Process();

  pid_t pid() const { return pid_; }
  std::string output() const;
  [[nodiscard]] bool WaitForOutput(std::string_view text, Duration limit = kPatience) const;

  void WriteInput(std::string_view text);
  void CloseInput() { input_ = Descriptor(); }
  void Signal(int signal);

  // The exit code, 128 plus the number of a fatal signal, or nothing while it still runs. Once it
  // has ended, `output` is complete.
  std::optional<int> Wait(Duration limit = kPatience);

 private:
  void CollectOutput(Descriptor pipe);

  pid_t pid_ = 0;
  std::optional<int> status_;
  Descriptor input_;
  // Becomes readable when the child ends.
  Descriptor ended_;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread collector_;
};

// Waits for `process` to print "<label> <text>;" and returns the text. Throws if it does not.
std::string Printed(const Process& process, const std::string& label);

// Runs a shell command on the calling thread's host and returns its output. Throws if it fails.
std::string Shell(const std::string& command);

// The wait status of `child`, a fork of this process, or nothing when it has not ended within
// `limit`, which kills it.
std::optional<int> AwaitForkedChild(pid_t child, Duration limit);

// `command` in the form that exec takes.
std::vector<char*> ArgumentPointers(std::vector<std::string>& command);

}  // namespace kelvo::test
