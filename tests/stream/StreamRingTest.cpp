#include "stream/StreamRing.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace Vantu {
namespace {

// Stand-ins for records: only compared, never dereferenced.
Stream* FakeRecord(size_t n) {
  static unsigned char storage[1 << 16];
  return reinterpret_cast<Stream*>(&storage[n % sizeof storage]);
}

testing::AssertionResult Same(const StreamRing& ring, const std::deque<Stream*>& model) {
  if (ring.size() != model.size() || ring.empty() != model.empty()) {
    return testing::AssertionFailure() << "size " << ring.size() << ", expected " << model.size();
  }
  if (!model.empty() && (ring.front() != model.front() || ring.back() != model.back())) {
    return testing::AssertionFailure() << "front or back differs";
  }
  const std::vector<Stream*> walked(ring.begin(), ring.end());
  if (walked != std::vector<Stream*>(model.begin(), model.end())) {
    return testing::AssertionFailure() << "the walk from front to back differs";
  }
  return testing::AssertionSuccess();
}

struct RingCase {
  const char* name;
  int depth;   // the queue grows to about this many records, then drains
  int rounds;  // times it does so
};

class StreamRingModel : public testing::TestWithParam<RingCase> {};

// Random pushes and pops at both ends against a std::deque: the inline
// slots, the move to a heap array, wrapping round its end, growing while
// wrapped, and emptying (which keeps a small array and frees a large one;
// AddressSanitizer's leak check sees the rest).
TEST_P(StreamRingModel, AgreesWithADequeAfterEveryStep) {
  const RingCase& c = GetParam();
  std::mt19937 random(static_cast<uint32_t>(c.depth));
  StreamRing ring;
  std::deque<Stream*> model;
  size_t next = 0;
  for (int round = 0; round < c.rounds; ++round) {
    // Fill with a bias to pushes, then drain to empty with a bias to pops.
    for (bool filling : {true, false}) {
      while (filling ? model.size() < static_cast<size_t>(c.depth) : !model.empty()) {
        const unsigned roll = random() % 8;
        const bool push = filling ? roll < 6 : roll < 2;
        if (push || model.empty()) {
          ring.push_back(FakeRecord(next));
          model.push_back(FakeRecord(next));
          ++next;
        } else if (roll % 2 == 0) {
          ring.pop_front();
          model.pop_front();
        } else {
          ring.pop_back();
          model.pop_back();
        }
        ASSERT_TRUE(Same(ring, model)) << "round " << round << ", record " << next;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, StreamRingModel,
                         testing::Values(RingCase{"Inline", 2, 50}, RingCase{"Small", 9, 30},
                                         RingCase{"Kept", 60, 10}, RingCase{"Freed", 700, 3}),
                         VantuTest::CaseName());

TEST(StreamRing, ClearForgetsTheRecordsAndTheRingIsUsableAgain) {
  for (const size_t depth : {size_t{1}, size_t{5}, size_t{500}}) {
    StreamRing ring;
    for (size_t n = 0; n < depth; ++n) ring.push_back(FakeRecord(n));
    ring.pop_front();
    ring.push_back(FakeRecord(depth));
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.begin(), ring.end());
    ring.push_back(FakeRecord(7));
    ring.push_back(FakeRecord(8));
    ring.push_back(FakeRecord(9));
    EXPECT_TRUE(Same(ring, {FakeRecord(7), FakeRecord(8), FakeRecord(9)})) << "depth " << depth;
  }
}

}  // namespace
}  // namespace Vantu
