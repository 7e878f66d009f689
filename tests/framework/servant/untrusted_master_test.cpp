// A master that nobody vouches for: discovery and joining are not authenticated, so any device on
// the LAN can play one. Whatever it sends, the host keeps its memory and hears only what is true.
#include <thread>

#include "common/header.h"
#include "servant_fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using namespace core;

constexpr size_t kMiB = 1024 * 1024;

std::string Frame(Cmd cmd, OpType op, size_t body_size) {
  Header header(op, cmd);
  header.set_body_size(static_cast<uint32_t>(body_size));
  const Header::Bytes bytes = header.Serialize();
  return std::string(bytes.begin(), bytes.end());
}

using UntrustedMasterTest = ServantTest;

// The master refuses a package that names more than it takes, and so does the servant, whatever the
// package's code; the room for such a list is given back once the link has ended.
TEST_F(UntrustedMasterTest, EndsALinkWhosePackageNamesMoreReceiversThanAMasterTakesAndRejoins) {
  constexpr size_t kNames = 25'000'000;
  constexpr size_t kNamesPerPiece = 512 * 1024;
  MasterLink link = Join();
  const size_t held_before = AllocatedBytes();
  ForgetPeakResident();
  const size_t peak_before = PeakResidentBytes();

  std::string piece;
  for (size_t i = 0; i < kNamesPerPiece; ++i) piece.append("\x12\x00", 2);
  link.SendBytes(Frame(Cmd::kCmdV1Arrive, OpType::kRequest, 2 * kNames));
  for (size_t sent = 0; sent < kNames; sent += kNamesPerPiece) {
    const size_t names = std::min(kNamesPerPiece, kNames - sent);
    if (!link.TrySendBytes(piece.substr(0, 2 * names))) break;
  }
  piece = std::string();

  MasterLink again = master_.Accept();
  again.Admit();
  again.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "after", 1));
  EXPECT_EQ(events_.Take(), "after");
  const size_t peak_rise = PeakResidentBytes() - peak_before;
  EXPECT_LT(peak_rise, 200 * kMiB) << peak_rise / kMiB << " MiB";
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < held_before + 64 * kMiB; }))
      << (AllocatedBytes() - held_before) / kMiB << " MiB";
}

}  // namespace
}  // namespace kelvo::test
