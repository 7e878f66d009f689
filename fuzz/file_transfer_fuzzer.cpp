// A sender's packets into the receiver of a file transfer, which must touch nothing outside its
// save path. A $ is that path.
//
//   packet type flag <text> payload
//   raw bytes
//   again                              a new connection, which finds the files of the last one
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/descriptor.h"
#include "support/scratch_dir.h"
#include "support/script.h"
#include "support/target.h"
#include "zq/file_transfer/receive_session.h"

namespace kelvo::fuzz {
namespace {

using namespace core;
namespace fs = std::filesystem;

constexpr const char* kSavePath = "/in/box";
// A recorded sender never keeps the receiver waiting, so this is never reached.
constexpr std::chrono::seconds kAuthenticationLimit{30};

class RecordedSender final : public ft::ByteStream {
 public:
  explicit RecordedSender(std::string_view bytes) : rest_(bytes) {}

  int Read(std::span<char> buffer) override {
    if (rest_.empty()) return kEnded;
    const size_t count = rest_.copy(buffer.data(), std::min(buffer.size(), kLargestRead));
    rest_.remove_prefix(count);
    return static_cast<int>(count);
  }
  int Write(std::span<const char> bytes) override { return static_cast<int>(bytes.size()); }
  bool stopped() const override { return false; }
  bool ended() const override { return rest_.empty(); }
  uint32_t receive_rate() const override { return 0; }

 private:
  // Small enough to split most packets.
  static constexpr size_t kLargestRead = 50;

  std::string_view rest_;
};

// Makes a folder the root for as long as it lives. A path that escapes, however far, then does no
// harm and can be found. The working directory stays, so that libFuzzer can still save a finding.
class Jail {
 public:
  explicit Jail(const std::string& folder) {
    Check(chroot(folder.c_str()) == 0, "the root can be changed");
  }
  ~Jail() {
    Check(fchdir(root_.get()) == 0 && chroot(".") == 0 && fchdir(working_.get()) == 0,
          "the root can be restored");
  }

 private:
  const test::Descriptor root_{open("/", O_PATH)};
  const test::Descriptor working_{open(".", O_PATH)};
};

void Receive(const std::string& root, std::string_view stream, bool keeps_existing_files) {
  const KvListPtr options = MakeKvList("auth_msg:secret");
  zq_kvlist_set(options.get(), "file_save_path", kSavePath);
  zq_kvlist_set_u32(options.get(), "what_if_file_exists", keeps_existing_files);
  RecordedSender sender(stream);
  const ft::EventSink no_events;
  const Jail jail(root);
  ft::ReceiveSession(sender, options.get(), no_events, kAuthenticationLimit).Run();
}

bool HoldsOnly(const fs::path& folder, const char* name) {
  return fs::is_directory(folder / name) &&
         std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 1;
}

}  // namespace

void Run(std::string_view input) {
  static const test::ScratchDir root;
  fs::create_directories(root.path() + kSavePath);

  std::vector<std::string> connections(1);
  for (Step& step : Steps(input)) {
    if (step.verb() == "packet") connections.back() += Packet(step, kSavePath);
    if (step.verb() == "raw") connections.back() += step.Bytes();
    if (step.verb() == "again") connections.emplace_back();
  }
  for (size_t i = 0; i < connections.size(); ++i) Receive(root.path(), connections[i], i % 2 == 1);

  Check(HoldsOnly(root.path(), "in") && HoldsOnly(root / "in", "box"),
        "nothing appears outside the save path");
  fs::remove_all(root.path() + kSavePath);
}

}  // namespace kelvo::fuzz
