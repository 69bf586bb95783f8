#include "output/ProcessSignals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantu::Tool {

namespace {

// Fixed slots that the handler reads without a lock; a path once registered
// stays allocated to the end of the process, so that a handler never reads
// freed memory.
constexpr size_t Slots = 4096;
std::array<std::atomic<const char*>, Slots> partFiles{};
std::mutex registerMutex;
// Every path ever registered, reachable to the end of the process.
auto* const registeredPaths = new std::vector<std::unique_ptr<char[]>>();

// Set by the first stop signal. An exchange, so that of two signals that
// reach two threads at once exactly one is the first.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in signal handlers");
std::atomic<bool> gracefulStop{false};

void RemovePartFiles() {
  for (auto& slot : partFiles) {
    const char* path = slot.load();
    if (path != nullptr) ::unlink(path);
  }
}

// Removes the unfinished files, then raises `signal` again with its
// default action, which ends the process.
extern "C" void OnFatalSignal(int signal) {
  RemovePartFiles();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  ::raise(signal);
}

extern "C" void OnStopSignal(int signal) {
  if (!gracefulStop.load() || stopSignal.exchange(signal) != 0) OnFatalSignal(signal);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

}  // namespace

size_t RegisterPartFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(registerMutex);
  for (size_t i = 0; i < Slots; ++i) {
    if (partFiles[i].load() == nullptr) {
      auto copy = std::make_unique<char[]>(path.size() + 1);
      std::memcpy(copy.get(), path.c_str(), path.size() + 1);
      partFiles[i].store(copy.get());
      registeredPaths->push_back(std::move(copy));
      return i;
    }
  }
  return Slots;
}

void UnregisterPartFile(size_t slot) {
  if (slot < Slots) partFiles[slot].store(nullptr);
}

void InstallSignalHandlers(bool graceful) {
  gracefulStop = graceful;
  stopSignal = 0;
  Install(SIGINT, OnStopSignal);
  Install(SIGTERM, OnStopSignal);
  Install(SIGPIPE, OnFatalSignal);
  // A file that reaches the process's size limit is a write error, as a
  // full disk is, not the end of the process.
  Install(SIGXFSZ, SIG_IGN);
}

int GetStopSignal() { return stopSignal.load(); }

void ExitBySignal(int signal) {
  OnFatalSignal(signal);
  std::_Exit(128 + signal);
}

}  // namespace Vantu::Tool
