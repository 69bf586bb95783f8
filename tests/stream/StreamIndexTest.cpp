#include "stream/StreamIndex.h"

#include "support/TestRecords.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::MakeId;

// Stand-ins for queue addresses: only compared, never dereferenced.
StreamDeque* FakeDeque(size_t n) {
  static StreamDeque pool[4096];
  return &pool[n % 4096];
}

// Ids that differ in one byte only (the index, the first and the last byte
// of the Guid), so that the hash must use all 17 bytes.
std::vector<StreamId> IdPool(size_t count) {
  std::vector<StreamId> ids;
  for (size_t n = 0; ids.size() < count; ++n) {
    const auto data1 = static_cast<uint32_t>(n / 3);
    switch (n % 3) {
      case 0:
        ids.push_back(MakeId(data1, 0));
        break;
      case 1:
        ids.push_back(MakeId(data1, 0x80));
        break;
      default:
        ids.push_back(MakeId(data1, 0, 0xFF));
        break;
    }
  }
  return ids;
}

struct IndexCase {
  const char* name;
  size_t pool;     // distinct ids
  int operations;  // random inserts and erases
};

class StreamIndexModel : public testing::TestWithParam<IndexCase> {};

// Random inserts and erases against a std::map, every id of the pool looked
// up after each step: growth, runs that wrap round the end of the table and
// erasing inside a run (the entries behind must stay findable) all occur
// with a small table and a pool of a few ids.
TEST_P(StreamIndexModel, AgreesWithAMapAfterEveryStep) {
  const IndexCase& c = GetParam();
  const std::vector<StreamId> ids = IdPool(c.pool);
  std::mt19937 random(static_cast<uint32_t>(c.pool * 7919 + 1));
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  StreamIndex index;
  std::map<StreamId, StreamDeque*> model;
  for (int step = 0; step < c.operations; ++step) {
    const size_t n = pick(random);
    const StreamId& id = ids[n];
    // Mostly inserts in the first half, mostly erases in the second, so the
    // table fills up and drains again.
    const bool fill = step < c.operations / 2;
    const bool insert = (random() % 4 != 0) == fill;
    if (insert) {
      if (model.count(id) == 0) {
        index.Insert(id, FakeDeque(n + static_cast<size_t>(step)));
        model[id] = FakeDeque(n + static_cast<size_t>(step));
      }
    } else {
      index.Erase(id);  // also for absent ids
      model.erase(id);
    }
    ASSERT_EQ(index.Size(), model.size()) << "step " << step;
    for (const StreamId& probe : ids) {
      const auto it = model.find(probe);
      ASSERT_EQ(index.Find(probe), it == model.end() ? nullptr : it->second) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, StreamIndexModel,
                         testing::Values(IndexCase{"FewIds", 7, 4000},
                                         IndexCase{"SomeIds", 60, 3000},
                                         IndexCase{"ManyIds", 700, 4000}),
                         VantuTest::CaseName());

TEST(StreamIndex, EmptyAndClearedIndexFindNothingAndTakeNewEntries) {
  StreamIndex index;
  const std::vector<StreamId> ids = IdPool(100);
  EXPECT_EQ(index.Find(ids[0]), nullptr);
  index.Erase(ids[0]);  // nothing to erase, no table yet
  EXPECT_EQ(index.Size(), 0u);
  for (size_t n = 0; n < ids.size(); ++n) index.Insert(ids[n], FakeDeque(n));
  index.Clear();
  EXPECT_EQ(index.Size(), 0u);
  for (const StreamId& id : ids) EXPECT_EQ(index.Find(id), nullptr);
  index.Insert(ids[5], FakeDeque(1));
  EXPECT_EQ(index.Find(ids[5]), FakeDeque(1));
  EXPECT_EQ(index.Size(), 1u);
}

TEST(StreamIdHash, UsesEveryByte) {
  // Flipping any one bit of an id changes its hash.
  const StreamId base = MakeId(0x12345678, 0x42, 0x9A);
  const uint64_t hash = HashStreamId(base);
  for (size_t byte = 0; byte < sizeof(StreamId); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      StreamId flipped = base;
      reinterpret_cast<unsigned char*>(&flipped)[byte] ^= static_cast<unsigned char>(1u << bit);
      EXPECT_NE(HashStreamId(flipped), hash) << "byte " << byte << " bit " << bit;
    }
  }
}

}  // namespace
}  // namespace Vantu
