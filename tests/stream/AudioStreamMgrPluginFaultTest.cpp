// Decoding through a stream manager from CreateAudioStreamMgr whose codec
// folder holds hostile modules beside a good one. This executable lives in
// tests/fault-bin, whose Plugins/Codec tests/plugins fills with, by file
// name: fault.hostile (throws where the test says), a module whose count
// reaches past its data, the first 3,000 bytes of a valid module, and
// fault.good.
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/StreamMgr.h>

#include "plugins/TestPluginProbe.h"
#include "support/CaseName.h"
#include "support/CountingMallocObserver.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::CountingMallocObserver;
using VantuTest::MakeId;
using VantuTest::MakeRecord;
using VantuTest::PluginCall;
using VantuTest::RecordFields;
using VantuTest::RecordPtr;
using VantuTest::TestPluginProbe;
using VantuTest::ThrowKind;

const std::string Hostile = "fault.hostile";
const std::string Good = "fault.good";

RecordPtr EncodedRecord(const StreamId& id) {
  RecordFields fields;
  fields.encoded = 1;
  fields.id = id;
  fields.timestamp = 40;
  for (int i = 0; i < 24; ++i) fields.payload.push_back(static_cast<uint8_t>(3 * i + 1));
  return RecordPtr(MakeRecord(fields));
}

struct DecodeOutcome {
  int result;
  std::string decodedBy;  // the plug-in whose Decode ran; empty: none
  uint64_t instance;      // its instance
};

class AudioStreamMgrPluginFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    TestPluginProbe::Reset();
    StreamMgr* made = nullptr;
    ASSERT_EQ(CreateAudioStreamMgr(made), ResultOk);
    mgr.reset(made);
    mgr->SetObserver(&observer);
  }

  void TearDown() override {
    mgr.reset();
    EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
    EXPECT_EQ(observer.Outstanding(), 0);
    // Only the two modules that load were ever asked for an instance.
    std::set<std::string> plugins;
    for (const PluginCall& call : TestPluginProbe::Calls()) plugins.insert(call.plugin);
    plugins.erase(Hostile);
    plugins.erase(Good);
    EXPECT_TRUE(plugins.empty()) << *plugins.begin() << " was reached";
  }

  // One decode of `in`; a failed one must write a null output and give
  // its buffer back, a successful one is released here.
  DecodeOutcome Decode(const Stream* in, bool ex = false) {
    const size_t callsBefore = TestPluginProbe::Calls().size();
    const int64_t outstanding = observer.Outstanding();
    Stream* out = reinterpret_cast<Stream*>(uintptr_t{0x1});
    const int result = ex ? mgr->DecodeStreamEx(in, &out) : mgr->DecodeStream(in, &out);
    if (result == ResultOk) {
      EXPECT_NE(out, nullptr);
      EXPECT_EQ(observer.Outstanding(), outstanding + 1);
      observer.Free(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(observer.Outstanding(), outstanding) << "the output buffer was not given back";
    }
    DecodeOutcome outcome{result, {}, 0};
    const std::vector<PluginCall> calls = TestPluginProbe::Calls();
    for (size_t i = callsBefore; i < calls.size(); ++i) {
      if (calls[i].call == "Decode") outcome = {result, calls[i].plugin, calls[i].instance};
    }
    return outcome;
  }

  // Declared first: the manager gives records back to it as it goes.
  CountingMallocObserver observer;
  std::unique_ptr<StreamMgr> mgr;
};

TEST_F(AudioStreamMgrPluginFaultTest, WithoutFaults_TheFirstGoodModuleDecodes) {
  mgr->LoadCodecs();
  RecordPtr in = EncodedRecord(MakeId(1, 0));
  const DecodeOutcome outcome = Decode(in.get());
  EXPECT_EQ(outcome.result, ResultOk);
  EXPECT_EQ(outcome.decodedBy, Hostile);
}

struct FaultCase {
  std::string name;
  const char* call;  // the call of fault.hostile that throws
  int first;         // the result of the first decode
  const char* firstBy;
  bool sameInstance;  // the decode after the fault reaches the first one's instance
  ThrowKind kind = ThrowKind::ModuleType;
};

// gtest names a failing row by its name.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

class AudioStreamMgrPluginFaultCaseTest : public AudioStreamMgrPluginFaultTest,
                                          public testing::WithParamInterface<FaultCase> {};

// The throw fails that call alone: the good module still loads and decodes,
// a decoder that threw while it was readied is gone and the next record
// searches again, and a decoder that threw from Decode stays the source's.
// After the throw is cleared, the next record of the source decodes.
TEST_P(AudioStreamMgrPluginFaultCaseTest, ThrowFailsThatCallAlone_TheManagerGoesOn) {
  const FaultCase& c = GetParam();
  TestPluginProbe::SetThrow(Hostile, c.call, c.kind);
  mgr->LoadCodecs();
  const StreamId id = MakeId(2, 7);
  RecordPtr in = EncodedRecord(id);

  const DecodeOutcome first = Decode(in.get());
  EXPECT_EQ(first.result, c.first);
  EXPECT_EQ(first.decodedBy, c.firstBy ? c.firstBy : "");

  TestPluginProbe::SetThrow(Hostile, c.call, ThrowKind::None);
  const DecodeOutcome second = Decode(in.get(), true);
  EXPECT_EQ(second.result, ResultOk);
  if (c.sameInstance) {
    EXPECT_EQ(second.decodedBy, first.decodedBy);
    EXPECT_EQ(second.instance, first.instance);
  } else if (c.first == ResultOk) {
    EXPECT_EQ(second.decodedBy, first.decodedBy);
  } else {
    // The failed request cached nothing: the search ran again.
    EXPECT_EQ(second.decodedBy, Hostile);
  }

  // The source's decoder goes with the source, also when its Stop throws.
  TestPluginProbe::SetThrow(Hostile, "Stop", c.kind);
  TestPluginProbe::SetThrow(Good, "Stop", c.kind);
  mgr->RemoveStream(id);
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
}

std::vector<FaultCase> FaultCases() {
  const std::vector<FaultCase> rows = {
      {"EntryPoint", "entry", ResultOk, "fault.good", true},
      {"Create", "create", ResultOk, "fault.good", true},
      {"IsSupported", "IsSupported", ResultOk, "fault.good", true},
      {"Open", "Open", ResultDecoderFailed, nullptr, false},
      {"Start", "Start", ResultDecoderFailed, nullptr, false},
      {"Decode", "Decode", ResultDecoderFault, "fault.hostile", true},
  };
  std::vector<FaultCase> cases;
  for (const ThrowKind kind : {ThrowKind::ModuleType, ThrowKind::BadAlloc}) {
    for (FaultCase row : rows) {
      row.kind = kind;
      row.name += kind == ThrowKind::BadAlloc ? "_BadAlloc" : "_ModuleType";
      cases.push_back(row);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, AudioStreamMgrPluginFaultCaseTest, testing::ValuesIn(FaultCases()),
                         CaseName());

}  // namespace
}  // namespace Vantu
