/*
 * Checks that a BlockStreamList keeps one entry per distinct StreamId, through adding, removing
 * and clearing. GoogleTest builds a new fixture for each test, so every case starts with its own
 * list and reads results back through Find and GetCount.
 */
#include "stream/BlockStreamList.h"

#include "support/TestRecords.h"

#include <gtest/gtest.h>

namespace Vantu {
namespace {

using VantuTest::MakeId;

class BlockStreamListTest : public testing::Test {
 protected:
  BlockStreamList list;
};

TEST_F(BlockStreamListTest, AddTwice_KeepsOneEntryWithSecondValue) {
  const StreamId id = MakeId(5, 3);
  list.Add(id, 7);
  list.Add(id, 9);
  EXPECT_EQ(list.GetCount(), 1u);
  const BlockEntry* entry = list.Find(id);
  ASSERT_NE(entry, nullptr);
  // Still 1 after two Adds, so the field does not count calls.
  EXPECT_EQ(entry->blocked, 1);
  EXPECT_EQ(entry->data, 9u);
}

TEST_F(BlockStreamListTest, IdsDifferingOnlyInIndexOrGuidByte_AreSeparateEntries) {
  // 0x7F and 0x80 straddle a byte's sign bit.
  const StreamId index7F = MakeId(5, 0x7F);
  const StreamId index80 = MakeId(5, 0x80);
  const StreamId otherGuid = MakeId(5, 0x7F, 1);
  list.Add(index7F, 1);
  list.Add(index80, 2);
  list.Add(otherGuid, 3);
  EXPECT_EQ(list.GetCount(), 3u);
  // ASSERT ends the test here on null, before the dereferences below.
  ASSERT_NE(list.Find(index7F), nullptr);
  ASSERT_NE(list.Find(index80), nullptr);
  ASSERT_NE(list.Find(otherGuid), nullptr);
  EXPECT_EQ(list.Find(index7F)->data, 1u);
  EXPECT_EQ(list.Find(index80)->data, 2u);
  EXPECT_EQ(list.Find(otherGuid)->data, 3u);

  list.Remove(index80);
  EXPECT_EQ(list.Find(index80), nullptr);
  EXPECT_NE(list.Find(index7F), nullptr);
  EXPECT_NE(list.Find(otherGuid), nullptr);
  EXPECT_EQ(list.GetCount(), 2u);
}

TEST_F(BlockStreamListTest, RemoveOfAbsentIdAndClearOfEmptyList_ChangeNothing) {
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  list.Add(MakeId(1, 0), 0);
  // Each absent id shares one argument with the stored (1, 0), so matching on half the id would
  // wrongly drop the count to 0.
  list.Remove(MakeId(1, 1));
  list.Remove(MakeId(2, 0));
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_NE(list.Find(MakeId(1, 0)), nullptr);

  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.Find(MakeId(1, 0)), nullptr);
  // Usable after Clear.
  list.Add(MakeId(1, 0), 4);
  EXPECT_EQ(list.GetCount(), 1u);
}

}  // namespace
}  // namespace Vantu
