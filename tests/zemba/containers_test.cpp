#include <gtest/gtest.h>

#include <future>
#include <random>

#include "kelvo/zemba/singleton.h"
#include "support/waiting.h"
#include "zemba/mapper.h"
#include "zemba/ring_buffer.h"

namespace zemba {
namespace {

using Table = Mapper<int, std::string, std::mutex>;

std::string Joined(const Table& table) {
  std::string text;
  table.ForEach([&](const auto& value) { text += *value; });
  return text;
}

TEST(Mapper, InsertKeepsAndReplaceSwapsWhileHoldersKeepTheirValues) {
  Table table;
  bool inserted = false;
  const auto first = table.InsertGet(1, inserted, "a");
  EXPECT_TRUE(inserted);
  EXPECT_EQ(table.InsertGet(1, inserted, "b"), first);
  EXPECT_FALSE(inserted);

  const Table copy = table;
  table.ReplaceGet(1, "c");
  EXPECT_EQ(*table.Find(1), "c");
  EXPECT_TRUE(table.DoDelete(1));
  EXPECT_FALSE(table.DoDelete(1));
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(copy.Find(1), first);
}

TEST(Mapper, WalksInKeyOrderAndMayRemoveOnTheWay) {
  Table table;
  for (const int key : {3, 1, 4, 2}) table.ReplaceGet(key, std::to_string(key));
  table.ForEachDelete([](int key, const auto&, bool& remove) { remove = key % 2 == 1; });
  EXPECT_EQ(Joined(table), "24");

  std::string visited;
  table.CopyForEach([&](const auto& value) {
    visited += *value;
    table.Clear();
  });
  EXPECT_EQ(visited, "24");
  EXPECT_TRUE(table.empty());
}

TEST(RingBuffer, KeepsByteOrderThroughWrapsAndGrowth) {
  RingBuffer ring(8);
  std::string model;
  std::mt19937 random(1);
  for (int step = 0; step < 5000; ++step) {
    std::string block(random() % 24, 0);
    const int length = static_cast<int>(block.size());
    if (random() % 2 == 0) {
      for (char& byte : block) byte = static_cast<char>(random());
      ring.Push(block.data(), length);
      model += block;
    } else {
      block.resize(ring.Get(block.data(), length));
      ASSERT_EQ(block, model.substr(0, length));
      model.erase(0, length);
    }
    if (step % 1000 == 999) {
      const int free_before = ring.GetFreeSize();
      ring.ExpendSize(3);
      ASSERT_EQ(ring.GetFreeSize(), free_before + 3);
    }
    ASSERT_EQ(ring.size(), model.size());
  }
}

TEST(RingBuffer, WaitEndsWhenBytesArrive) {
  RingBuffer ring(8);
  EXPECT_FALSE(ring.Wait(10));
  const kelvo::test::Stopwatch watch;
  const std::jthread writer([&] { ring.Push("abc", 3); });
  EXPECT_TRUE(ring.Wait(60'000));
  EXPECT_LT(watch.elapsed(), kelvo::test::kPatience);
  EXPECT_EQ(ring.Skip(2), 2);
  ring.Clear();
  EXPECT_FALSE(ring.Wait(0));
}

struct SlowToMake {
  SlowToMake() {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  static inline std::atomic<int> made = 0;
};

TEST(SingletonLazy, RacingThreadsShareOneObjectUntilItIsDestroyed) {
  using Single = SingletonLazy<SlowToMake>;
  auto other = std::async(std::launch::async, [] { return &Single::instance(); });
  const SlowToMake* mine = &Single::instance();
  EXPECT_EQ(other.get(), mine);
  EXPECT_EQ(SlowToMake::made, 1);
  Single::Destroy();
  EXPECT_EQ(Single::peek(), nullptr);
}

}  // namespace
}  // namespace zemba
