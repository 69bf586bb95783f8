/*
 * Checks that CreateMediaId gives nonzero, unique ids that grow in creation order, on one thread,
 * on eight at once and across a chain of threads, and that odd DestroyMediaId calls do not break
 * uniqueness. Where many ids are gathered, they are sorted first, so a zero would come to the
 * front and equal ids would be neighbours.
 */
#include <Vantu/MediaId.h>

#include "support/Rendezvous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace Vantu {
namespace {

TEST(MediaIdTest, CreateMediaId_ReturnsNonzeroIncreasingIds_OnOneThread) {
  uint64_t previous = CreateMediaId();
  EXPECT_NE(previous, 0u);
  for (int i = 0; i < 10000; ++i) {
    const uint64_t id = CreateMediaId();
    ASSERT_GT(id, previous) << "id " << i;
    previous = id;
  }
}

TEST(MediaIdTest, CreateMediaId_ReturnsDistinctIds_FromManyThreadsAtOnce) {
  constexpr int threadCount = 8;
  constexpr int idsPerThread = 20000;
  // Sized before the threads start and never resized, so each thread can fill its own element
  // without a lock; the joins come before the first read.
  std::vector<std::vector<uint64_t>> ids(threadCount);
  VantuTest::Rendezvous start(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&ids, &start, t] {
      std::vector<uint64_t>& mine = ids[t];
      // Reserved before the rendezvous so that no reallocation interrupts the id loop, where the
      // threads should overlap.
      mine.reserve(idsPerThread);
      start.ArriveAndWait();
      for (int i = 0; i < idsPerThread; ++i) mine.push_back(CreateMediaId());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<uint64_t> all;
  // is_sorted lets equal neighbours pass; the adjacent_find below catches those.
  for (const std::vector<uint64_t>& mine : ids) {
    // Within one thread, creation order is id order.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  ASSERT_EQ(all.size(), size_t{threadCount} * idsPerThread);
  std::sort(all.begin(), all.end());
  EXPECT_NE(all.front(), 0u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id handed out twice";
}

TEST(MediaIdTest, CreateMediaId_IncreasesInCreationOrder_AcrossThreads) {
  // Each id is created on a new thread, started only after the previous id
  // came back to this one: created later, it must be larger.
  uint64_t previous = CreateMediaId();
  for (int hop = 0; hop < 16; ++hop) {
    std::promise<uint64_t> handOff;
    std::future<uint64_t> result = handOff.get_future();
    std::thread next([&handOff] { handOff.set_value(CreateMediaId()); });
    const uint64_t id = result.get();
    next.join();
    EXPECT_GT(id, previous) << "hop " << hop;
    previous = id;
  }
}

TEST(MediaIdTest, DestroyMediaId_OfZeroOrTwice_LeavesHeldIdsUnique) {
  std::vector<uint64_t> held;
  for (int i = 0; i < 100; ++i) held.push_back(CreateMediaId());
  const uint64_t released = held.back();
  // The destroyed id leaves the list, so handing it out once more is allowed; twice would show as
  // a duplicate among the 99 + 100 ids.
  held.pop_back();
  DestroyMediaId(released);
  DestroyMediaId(released);
  const uint64_t zero = 0;
  DestroyMediaId(zero);

  for (int i = 0; i < 100; ++i) held.push_back(CreateMediaId());
  std::sort(held.begin(), held.end());
  EXPECT_NE(held.front(), 0u);
  EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end())
      << "a held id handed out again";
}

}  // namespace
}  // namespace Vantu
