#include "support/target.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "support/sandbox.h"
#include "support/scratch_dir.h"

namespace kelvo::fuzz {

namespace {

bool sandboxed = false;

}  // namespace

void Check(bool holds, const char* expectation) {
  if (holds) return;
  std::fprintf(stderr, "ERROR: expected that %s\n", expectation);
  std::abort();
}

const core::LoggerPtr& Log() {
  static const test::ScratchDir folder;
  static const core::LoggerPtr logger = [] {
    auto made = std::make_shared<zemba::logger::Logger>();
    made->Start(folder.path().c_str());
    return made;
  }();
  return logger;
}

void Drain(zemba::FixedThreadPoolExecutor& thread) {
  const auto reached = std::make_shared<std::promise<void>>();
  Check(thread.Submit([reached] { reached->set_value(); }) > 0, "the thread still runs");
  reached->get_future().wait();
}

}  // namespace kelvo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  kelvo::test::Sandboxed(*argv);
  kelvo::fuzz::sandboxed = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvo::fuzz::Check(kelvo::fuzz::sandboxed, "the program has a network of its own");
  kelvo::fuzz::Run({reinterpret_cast<const char*>(data), size});
  return 0;
}
