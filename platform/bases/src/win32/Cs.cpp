#include <Vantu/Cs.h>

#include <windows.h>

#include <new>

namespace Vantu {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Cs storage too small");
static_assert(alignof(CRITICAL_SECTION) <= 8, "Cs storage not aligned enough");

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

// The spin before a waiter sleeps: the sections that a Cs guards here are
// far shorter than a trip through the kernel. The system ignores it on a
// machine with one processor.
constexpr DWORD SpinCount = 1000;

}  // namespace

// A critical section is re-entrant for its owner, as Cs must be. No debug
// information: it would be a heap allocation per lock that only a debugger
// reads. Since Windows Vista initialisation cannot fail.
Cs::Cs() {
  InitializeCriticalSectionEx(new (storage) CRITICAL_SECTION, SpinCount,
                              CRITICAL_SECTION_NO_DEBUG_INFO);
}

Cs::~Cs() { DeleteCriticalSection(Section(storage)); }

void Cs::Lock() const { EnterCriticalSection(Section(storage)); }

void Cs::Unlock() const { LeaveCriticalSection(Section(storage)); }

int Cs::TryLock() const { return TryEnterCriticalSection(Section(storage)) != 0 ? 1 : 0; }

}  // namespace Vantu
