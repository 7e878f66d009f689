#include <fcntl.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <future>

#include "support/network.h"
#include "support/scratch_dir.h"
#include "udp_peer.h"
#include "zq/blocking_queue.h"
#include "zq/digest/crc32.h"
#include "zq/digest/md5.h"
#include "zq/digest/sha1.h"
#include "zq/file_helpers.h"
#include "zq/packet.h"

namespace kelvo::test {
namespace {

using namespace core;

template <size_t N>
std::string HexOf(const uint8_t (&digest)[N]) {
  return Hex({reinterpret_cast<const char*>(digest), N});
}

TEST(BlockingQueue, KeepsOrderAndWaitsForRoom) {
  int nodes[3] = {};
  zq_aq queue{.capacity = 2};
  void* taken = nullptr;
  EXPECT_EQ(zq_aq_dequeue(&queue, &taken, 0), kQueueTimedOut);
  EXPECT_EQ(zq_aq_enqueue(&queue, &nodes[0], 0), 0);
  EXPECT_EQ(zq_aq_enqueue(&queue, &nodes[1], 0), 0);
  EXPECT_EQ(zq_aq_enqueue(&queue, &nodes[2], 10), kQueueTimedOut);

  auto producer =
      std::async(std::launch::async, zq_aq_enqueue, &queue, &nodes[2], kQueueWaitForever);
  for (int& node : nodes) {
    EXPECT_EQ(zq_aq_dequeue(&queue, &taken, kQueueWaitForever), 0);
    EXPECT_EQ(taken, &node);
  }
  EXPECT_EQ(producer.get(), 0);
}

TEST(BlockingQueue, ShutdownStrandsNoWaiterAndLosesNoNode) {
  zq_aq queue{.release = [](void* node) { ++*static_cast<int*>(node); }};
  void* taken = nullptr;
  for (int round = 0; round < 100; ++round) {
    auto consumer =
        std::async(std::launch::async, zq_aq_dequeue, &queue, &taken, kQueueWaitForever);
    zq_aq_shutdown(&queue);
    ASSERT_EQ(consumer.get(), kQueueShutDown);
    zq_aq_init(&queue);
  }

  int releases = 0;
  EXPECT_EQ(zq_aq_enqueue(&queue, &releases, 0), 0);
  zq_aq_shutdown(&queue);
  EXPECT_EQ(zq_aq_dequeue(&queue, &taken, 0), kQueueShutDown);
  EXPECT_EQ(zq_aq_enqueue(&queue, &releases, 0), kQueueShutDown);
  zq_aq_destroy(&queue);
  EXPECT_EQ(releases, 1);
}

TEST(FileHelpers, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  const ScratchDir dir;
  const zemba::Descriptor file(open(dir.Write("file", "abc").c_str(), O_RDWR));
  uint64_t count = 0;
  EXPECT_EQ(zq_file_seekend(file.get(), &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(zq_file_write(file.get(), "defg", 4, &count), 0);
  zq_file_status status;
  EXPECT_EQ(zq_file_stat(file.get(), &status), 0);
  EXPECT_EQ(status.size, 7u);

  char buffer[16] = {};
  EXPECT_EQ(zq_file_seek(file.get(), 2), 0);
  EXPECT_EQ(zq_file_read(file.get(), buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "cdefg");
  EXPECT_EQ(zq_file_read(-1, buffer, 1, &count), -1);
  EXPECT_EQ(zq_file_write(-1, buffer, 1, &count), -1);
}

TEST(FileHelpers, AFailedRenameKeepsTheTarget) {
  const ScratchDir dir;
  const std::string target = dir.Write("target", "old");
  const std::string source = dir.Write("source", "new");
  EXPECT_EQ(zq_file_rename(target.c_str(), source.c_str(), 0), -1);
  EXPECT_EQ(zq_file_rename(target.c_str(), (dir / "missing").c_str(), 1), -1);
  EXPECT_EQ(dir.Read("target"), "old");

  EXPECT_EQ(zq_file_rename(target.c_str(), source.c_str(), 1), 0);
  EXPECT_EQ(dir.Read("target"), "new");
  EXPECT_EQ(ft_file_exists(source.c_str()), -1);
}

TEST(FileHelpers, CreatesDirectoriesButNotInPlaceOfAFile) {
  const ScratchDir dir;
  EXPECT_EQ(zq_dir_create((dir / "a\\b/c").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_EQ(zq_dir_create((dir / "a/b/").c_str()), 0);
  EXPECT_EQ(zq_dir_create(dir.Write("plain", "").c_str()), -1);

  std::string longest = dir / "a";
  longest.resize(1022, '/');
  EXPECT_EQ(zq_dir_create(longest.c_str()), 0);
  EXPECT_EQ(zq_dir_create((longest + "/").c_str()), -1);
}

TEST(SocketHelpers, ListsInnerAddressesInInterfaceOrder) {
  Lan lan;
  Host& host = lan.AddHost("192.168.1.20/24");
  lan.Attach(host, "198.51.100.4/24");
  lan.Attach(host, "10.0.0.5/24");
  const auto visit = host.Enter();
  sockaddr_in found[4];
  ASSERT_EQ(zq_get_local_addrlist(-1, 77, found, 4), 2);
  EXPECT_EQ(AddressText(found[0]), "192.168.1.20:77");
  EXPECT_EQ(AddressText(found[1]), "10.0.0.5:77");
  EXPECT_EQ(zq_get_local_addrlist(-1, 77, found, 1), 1);
}

TEST(SocketHelpers, GathersAndScattersOneDatagram) {
  const UdpPeer peer;
  char head[] = "ab";
  char tail[] = "cd";
  EXPECT_EQ(zq_recvfrom(peer.fd(), head, 2, nullptr, nullptr), ZQ_SOCKET_AGAIN);
  EXPECT_EQ(zq_udp_socket_create(BoundPort(peer.fd())), -1);

  const sockaddr_in self = Address("127.0.0.1:" + peer.port());
  const iovec swapped[] = {{tail, 2}, {head, 2}};
  ASSERT_EQ(net_sock_writev(peer.fd(), swapped, 2, AsSockaddr(self), sizeof self), 4);
  zq_socket_set_nonblocking(peer.fd(), 0);
  iovec pieces[] = {{head, 2}, {tail, 2}};
  sockaddr_in source{};
  socklen_t length = sizeof source;
  EXPECT_EQ(net_sock_readv(peer.fd(), pieces, 2, reinterpret_cast<sockaddr*>(&source), &length), 4);
  EXPECT_EQ(std::string(head) + tail, "cdab");
  EXPECT_EQ(zq_addr_cmp(&source, &self), 0);
}

TEST(RandomBytes, FillLongBuffersToTheEnd) {
  std::array<uint8_t, 600> first{};
  std::array<uint8_t, 600> second{};
  ASSERT_EQ(rand_bytes(first.data(), first.size()), 0);
  ASSERT_EQ(rand_bytes(second.data(), second.size()), 0);
  EXPECT_FALSE(std::equal(first.end() - 16, first.end(), second.end() - 16));
}

TEST(Digests, HexStopsAtTheLastWholePair) {
  const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  char text[] = "......";
  sys_convert_to_hex(bytes, 3, text, 5);
  EXPECT_STREQ(text, "01ab..");
}

TEST(Digests, Md5GivesTheValuesOfRfc1321) {
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {digits, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, expected] : cases) {
    char whole[33];
    ft_md5_buf(text.data(), text.size(), whole);
    EXPECT_STREQ(whole, expected);

    md5_state state;
    md5_init(&state);
    for (const char& byte : text) md5_append(&state, &byte, 1);
    uint8_t piecewise[kMd5Size];
    md5_finish(&state, piecewise);
    EXPECT_EQ(HexOf(piecewise), expected);
  }
}

TEST(Digests, Sha1GivesTheValuesOfFips180) {
  const std::pair<std::string, const char*> cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [text, expected] : cases) {
    zq_sha1_context context;
    zq_sha1_init(&context);
    zq_sha1_update(&context, text.data(), 1);
    zq_sha1_update(&context, text.data() + 1, text.size() - 1);
    uint8_t digest[kSha1Size];
    zq_sha1_final(&context, digest);
    EXPECT_EQ(HexOf(digest), expected);
  }
}

TEST(Digests, HmacGivesTheValuesOfRfc2202) {
  const std::array<std::string, 3> cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& [key, text, expected] : cases) {
    uint8_t digest[kSha1Size];
    zq_hmac_sha1(text.data(), text.size(), key.data(), key.size(), digest);
    EXPECT_EQ(HexOf(digest), expected);
  }
}

TEST(Digests, Crc32GivesItsCheckValueAlsoWhenChained) {
  EXPECT_EQ(crypto_crc32_generate("123456789", 9, 0), 0xCBF43926u);
  EXPECT_EQ(crypto_crc32_generate("56789", 5, crypto_crc32_generate("1234", 4, 0)), 0xCBF43926u);
}

}  // namespace
}  // namespace kelvo::test
