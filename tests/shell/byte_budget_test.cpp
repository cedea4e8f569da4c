/*
 * Exercises a budget that lets work in by its size in bytes. try_take yields a lease or nothing,
 * and a lease that ends returns its bytes and runs the callback with a flag telling whether the
 * budget is now idle. GivenBack counts those callbacks, so the tests can check that each lease is
 * returned exactly once, also after moves and across threads.
 */
#include "shell/byte_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using clw::shell::ByteBudget;

// The callback captures this object's address, so it must outlive the budget and its leases; the
// tests declare it first for that reason. The counters are atomic because leases may end on
// several threads at once.
struct GivenBack {
  std::atomic<int> calls = 0;
  std::atomic<int> idle = 0;
  ByteBudget::OnGivenBack callback() {
    return [this](bool now_idle) {
      ++calls;
      if (now_idle) ++idle;
    };
  }
};

TEST(ByteBudget, LetsInWhatFitsAndKeepsTheRestOutUntilLeasesEnd) {
  GivenBack given_back;
  auto budget = ByteBudget::create(100, given_back.callback());
  auto first = budget->try_take(60);
  auto second = budget->try_take(40);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(budget->held(), 100u);
  EXPECT_FALSE(budget->try_take(1)) << "the budget is full";

  first.reset();
  EXPECT_EQ(budget->held(), 40u);
  EXPECT_EQ(given_back.calls, 1);
  EXPECT_EQ(given_back.idle, 0) << "a lease is still held";
  // With 40 of 100 held, 61 is one byte too many and 60 fits exactly.
  EXPECT_FALSE(budget->try_take(61));
  auto third = budget->try_take(60);
  ASSERT_TRUE(third);

  second.reset();
  third.reset();
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_EQ(given_back.calls, 3);
  EXPECT_EQ(given_back.idle, 1) << "idle once, when the last lease ended";
}

TEST(ByteBudget, AMessageLargerThanTheLimitIsLetInAlone) {
  auto budget = ByteBudget::create(100, nullptr);
  auto small = budget->try_take(1);
  ASSERT_TRUE(small);
  EXPECT_FALSE(budget->try_take(150)) << "not beside another one";
  small.reset();
  // The same 150 bytes refused above now pass, because nothing else is held.
  auto large = budget->try_take(150);
  ASSERT_TRUE(large);
  EXPECT_EQ(budget->held(), 150u);
  EXPECT_FALSE(budget->try_take(1)) << "nothing beside it";
}

TEST(ByteBudget, AMovedLeaseGivesItsBytesBackOnce) {
  GivenBack given_back;
  auto budget = ByteBudget::create(100, given_back.callback());
  std::optional<clw::shell::ByteLease> moved;
  {
    auto lease = budget->try_take(30);
    ASSERT_TRUE(lease);
    moved.emplace(std::move(*lease));
  }
  EXPECT_EQ(budget->held(), 30u) << "the moved-from lease gave nothing back";
  EXPECT_EQ(given_back.calls, 0);
  auto other = budget->try_take(20);
  ASSERT_TRUE(other);
  *moved = std::move(*other);  // the 30 go back, the 20 are now held here
  EXPECT_EQ(budget->held(), 20u);
  moved.reset();
  // This lease was moved from, so ending it runs no callback: the two calls are the 30 returned by
  // the assignment and the 20 by the reset above.
  other.reset();
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_EQ(given_back.calls, 2);
}

// Leases end on the threads that run the calls; the count stays right under contention.
TEST(ByteBudget, LeasesEndedOnManyThreadsAreAllGivenBack) {
  GivenBack given_back;
  auto budget = ByteBudget::create(1000, given_back.callback());
  std::vector<std::thread> threads;
  std::atomic<int> taken = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) {
        // The lease lives only for this statement, so each thread holds at most one and at most 8
        // * 100 = 800 of the 1000 bytes are out together.
        if (auto lease = budget->try_take(100)) ++taken;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_EQ(given_back.calls, taken.load());
  // How often the budget falls to zero depends on scheduling, but the last lease to end must leave
  // it idle.
  EXPECT_GE(given_back.idle, 1);
}

}  // namespace
