#include "framework/master/arrivals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "memory_link.h"

namespace kelvo::test {
namespace {

using core::Arrivals;
using core::InboundPackage;

// A turn is counted while a link keeps the network thread, not while the link is idle: a link whose
// last package ended a task that ran to its yield has had no turn by the time it sends again.
TEST(ArrivalsTest, ALinkThatWasIdleHasNoTurnToGiveUp) {
  Arrivals arrivals;
  const auto first = std::make_shared<MemoryLink>();
  const auto second = std::make_shared<MemoryLink>();
  const auto id = std::make_shared<const std::string>("uuid");
  const auto put = [&](const std::shared_ptr<MemoryLink>& link) {
    arrivals.Put(InboundPackage{.link = link, .uuid = id}, "body");
  };
  const zemba::TimePoint start = zemba::Clock::now();

  // A task that handled the first link's package and then yielded, without looking for more.
  put(first);
  ASSERT_TRUE(arrivals.TakeBurst());
  ASSERT_NE(arrivals.TakeNext(start), nullptr);
  EXPECT_FALSE(arrivals.Settle());

  // Long after, the first link sends again before the second does.
  put(first);
  put(second);
  ASSERT_TRUE(arrivals.TakeBurst());
  const zemba::TimePoint later = start + 10 * Arrivals::kTurn;
  const Arrivals::Arrival* next = arrivals.TakeNext(later);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::get<InboundPackage>(*next).link.get(), first.get());
}

}  // namespace
}  // namespace kelvo::test
