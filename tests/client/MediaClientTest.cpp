// MediaClient's stream set differences: which source streams to stop and
// which to start when a client moves from one set to another.
#include <Vantu/MediaClient.h>

#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Stream.h>

#include "support/CaseName.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::MakeId;

// The set operations are protected members of every media client.
class SetClient : public AudioMediaClientImpl {
 public:
  using MediaClient::GetStartStreams;
  using MediaClient::GetStopStreams;
};

using Streams = std::set<StreamId>;

// One move from oldStreams to newStreams. The stop set is old minus new and the start set is new
// minus old, so a stream in both appears in neither: from {A, B} to {B, C}, A stops, C starts and
// B runs on.
struct DifferenceCase {
  const char* name;
  Streams oldStreams;
  Streams newStreams;
  Streams resultBefore;  // what `result` holds before the call: always replaced
  Streams stop;
  Streams start;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DifferenceCase; a failing row is then printed by its name.
void PrintTo(const DifferenceCase& row, std::ostream* os) { *os << row.name; }

// GoogleTest builds a new fixture for each row, so no row sees a client that another has used.
class StreamDifferenceTest : public ::testing::TestWithParam<DifferenceCase> {
 protected:
  SetClient client;
};

TEST_P(StreamDifferenceTest, StopAndStartSets) {
  const DifferenceCase& row = GetParam();
  // Both results begin with the row's old content, so a call that only adds to its result fails:
  // in BothEmptyClearsTheResult, A and B would be left over.
  Streams stop = row.resultBefore;
  Streams start = row.resultBefore;
  client.GetStopStreams(row.oldStreams, row.newStreams, stop);
  client.GetStartStreams(row.oldStreams, row.newStreams, start);
  EXPECT_EQ(stop, row.stop);
  EXPECT_EQ(start, row.start);
}

const StreamId A = MakeId(0x10, 0);
const StreamId B = MakeId(0x20, 0);
const StreamId C = MakeId(0x30, 0);

// The last three rows use ids that differ in one argument of MakeId. In IndexIsUnsigned, 0x80 read
// as a signed byte would be -128 and sort below 0x7F; the shared 0x80 must still cancel out. In
// WholeGuidCounts the result already holds the new id, which has to go from the stop set yet be in
// the start set.
INSTANTIATE_TEST_SUITE_P(
    Rows, StreamDifferenceTest,
    ::testing::Values(DifferenceCase{"Overlapping", {A, B}, {B, C}, {}, {A}, {C}},
                      DifferenceCase{"BothEmptyClearsTheResult", {}, {}, {A, B}, {}, {}},
                      DifferenceCase{"OnlyOld", {A, C}, {}, {B}, {A, C}, {}},
                      DifferenceCase{"OnlyNew", {}, {A, C}, {B}, {}, {A, C}},
                      DifferenceCase{"Equal", {A, B, C}, {A, B, C}, {C}, {}, {}},
                      DifferenceCase{"IndexMakesADifferentStream",
                                     {MakeId(0x10, 0)},
                                     {MakeId(0x10, 1)},
                                     {},
                                     {MakeId(0x10, 0)},
                                     {MakeId(0x10, 1)}},
                      DifferenceCase{"IndexIsUnsigned",
                                     {MakeId(0x10, 0x80)},
                                     {MakeId(0x10, 0x7F), MakeId(0x10, 0x80)},
                                     {},
                                     {},
                                     {MakeId(0x10, 0x7F)}},
                      DifferenceCase{"WholeGuidCounts",
                                     {MakeId(0x10, 0, 1)},
                                     {MakeId(0x10, 0, 2)},
                                     {MakeId(0x10, 0, 2)},
                                     {MakeId(0x10, 0, 1)},
                                     {MakeId(0x10, 0, 2)}}),
    CaseName());

// Here the two inputs are one object and the result is another; C, in neither input, shows that
// the old content goes.
TEST(StreamDifferenceAliasTest, SameSetAsOldAndNew_BothEmpty) {
  SetClient client;
  const Streams streams = {A, B};
  Streams stop = {C};
  Streams start = {C};
  client.GetStopStreams(streams, streams, stop);
  client.GetStartStreams(streams, streams, start);
  EXPECT_TRUE(stop.empty());
  EXPECT_TRUE(start.empty());
}

TEST(StreamDifferenceAliasTest, ResultIsTheSetItStartsFrom_ComputedInPlace) {
  SetClient client;
  Streams oldStreams = {A, B};
  const Streams newStreams = {B, C};
  // The result is also the set being reduced: clearing it before reading it would give an empty
  // set instead of {A}.
  client.GetStopStreams(oldStreams, newStreams, oldStreams);
  EXPECT_EQ(oldStreams, (Streams{A}));

  const Streams before = {A, B};
  Streams wanted = {B, C};
  client.GetStartStreams(before, wanted, wanted);
  EXPECT_EQ(wanted, (Streams{C}));
}

// The result is the set that is subtracted: the difference is taken from
// the inputs as they were before the call.
TEST(StreamDifferenceAliasTest, ResultIsTheSetSubtracted_AsIfCopiedFirst) {
  SetClient client;
  const Streams oldStreams = {A, B};
  Streams newStreams = {B, C};
  // Clearing the result first would leave nothing to subtract and give {A, B} instead of {A}.
  client.GetStopStreams(oldStreams, newStreams, newStreams);
  EXPECT_EQ(newStreams, (Streams{A}));

  Streams before = {A, B};
  const Streams wanted = {B, C};
  client.GetStartStreams(before, wanted, before);
  EXPECT_EQ(before, (Streams{C}));

  // Disjoint and empty inputs take the same road.
  Streams emptyResult = {};
  // With nothing to subtract, the first set must come through whole, although the result is the
  // empty set itself.
  client.GetStopStreams(Streams{A, C}, emptyResult, emptyResult);
  EXPECT_EQ(emptyResult, (Streams{A, C}));
  Streams everything = {A, B, C};
  client.GetStartStreams(everything, Streams{B}, everything);
  EXPECT_TRUE(everything.empty());
}

TEST(StreamDifferenceAliasTest, AllThreeTheSameObject_Empty) {
  SetClient client;
  Streams streams = {A, B};
  client.GetStopStreams(streams, streams, streams);
  EXPECT_TRUE(streams.empty());
  // Filled again because the first call emptied it; otherwise the start check would pass on empty
  // input.
  streams = {A, B};
  client.GetStartStreams(streams, streams, streams);
  EXPECT_TRUE(streams.empty());
}

}  // namespace
}  // namespace Vantu
