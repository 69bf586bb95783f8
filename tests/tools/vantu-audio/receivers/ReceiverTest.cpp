#include "receivers/Receiver.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vantu::Tool {
namespace {

// An input whose Start begins a thread that uses the run's context, as an
// RTSP input of several sessions does when a later one fails, and then
// fails itself.
class InputFailingAfterItsThread final : public ReceiverInput {
 public:
  ~InputFailingAfterItsThread() override { Stop(); }

  bool Start(const ReceiverContext& context, std::string& error) override {
    const ReceiverContext* run = &context;
    worker = std::thread([this, run] {
      while (!stopping) {
        lastNowUs = run->NowUs();
        std::this_thread::yield();
      }
    });
    error = "the second session did not open";
    return false;
  }
  void Poll(int64_t) override {}
  std::string GetFailure() override { return {}; }
  void Stop() override {
    stopping = true;
    if (worker.joinable()) worker.join();
  }
  void Flush() override {}
  size_t GetSourceCount() override { return 0; }
  void FillReport(RunReport&, std::vector<std::string>&, std::vector<std::string>&) override {}
  std::string FileNameFor(const StreamId&, const std::string& name) override {
    return name + ".wav";
  }

  bool ThreadRunning() const { return worker.joinable(); }

 private:
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> lastNowUs{0};
  std::thread worker;
};

TEST(ReceiverTest, AnInputThatFailsToStartIsStoppedBeforeTheRunEnds) {
  TempDir dir;
  ReceiverOptions options;
  options.outDir = dir / "out";
  options.quiet = true;
  InputFailingAfterItsThread input;
  EXPECT_EQ(RunReceiver(options, "test", input), 1);
  // The run's context is gone once RunReceiver returns: nothing of the
  // input may still be running on it.
  EXPECT_FALSE(input.ThreadRunning());
}

}  // namespace
}  // namespace Vantu::Tool
