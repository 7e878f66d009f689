#include "support/sandbox.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/process.h"

namespace kelvo::test {
namespace {

// Names the machine's own network namespace, so that a stray setting cannot pass for a sandbox.
constexpr const char* kOuterNetworkVariable = "KELVO_OUTER_NETWORK";

std::string CurrentNetwork() { return std::filesystem::read_symlink("/proc/self/ns/net"); }

bool InSandbox() {
  const char* outer = std::getenv(kOuterNetworkVariable);
  return outer != nullptr && std::string(outer).starts_with("net:[") && outer != CurrentNetwork();
}

[[noreturn]] void RunAgainInSandbox(char** argv) {
  std::vector<std::string> command = {"unshare", "--map-root-user", "--net",
                                      "--pid",   "--kill-child",    "--mount-proc"};
  std::vector<std::string> trial = command;
  trial.insert(trial.end(), {"ip", "link", "set", "lo", "up"});
  if (Process probe(trial); probe.Wait() != 0) {
    std::cerr << "This program needs user and network namespaces, and cannot make them here:\n"
              << probe.output();
    std::exit(EXIT_FAILURE);
  }

  // The shell stays as process 1, for which signals and orphans are special.
  command.insert(command.end(), {"sh", "-c", R"(ip link set lo up && "$@"; exit $?)", "sandbox",
                                 std::filesystem::read_symlink("/proc/self/exe")});
  for (char** argument = argv + 1; *argument != nullptr; ++argument)
    command.emplace_back(*argument);
  setenv(kOuterNetworkVariable, CurrentNetwork().c_str(), 1);
  // The user's own settings must not reach the library under test.
  setenv("KELVO_CONFIG_FILE", "/nonexistent/config.json", 1);
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(proxy);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  execvp(command.front().c_str(), ArgumentPointers(command).data());
  std::perror("unshare");
  std::exit(EXIT_FAILURE);
}

}  // namespace

char** Sandboxed(char** argv) {
  if (InSandbox()) {
    // Writing to a peer or a child that has gone is an ordinary failure here.
    std::signal(SIGPIPE, SIG_IGN);
    return argv;
  }
  // An ordinary user's path lacks nft and tc.
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string(path != nullptr ? path : "/usr/bin") + ":/usr/sbin").c_str(), 1);
  RunAgainInSandbox(argv);
}

}  // namespace kelvo::test
