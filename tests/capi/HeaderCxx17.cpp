// Vantu/vantu.h in strict C++17 (-pedantic, warnings as errors), beside the
// C++ headers that a host may include with it.
#include <Vantu/vantu.h>

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include <cstddef>

extern "C" {
typedef void (*AnyFunction)(void);
extern const AnyFunction headerCheckFunctions[];
extern const unsigned headerCheckFunctionCount;
}

// The C structures as a C++ host sees them.
static_assert(sizeof(VantuStream) == sizeof(Vantu::Stream));
static_assert(offsetof(VantuStream, timestamp) == offsetof(Vantu::Stream, timestamp));
static_assert(VANTU_RESULT_DECODER_FAULT == Vantu::ResultDecoderFault);

int main() {
  // Every function has an address: the program linked.
  for (unsigned i = 0; i < headerCheckFunctionCount; ++i) {
    if (headerCheckFunctions[i] == nullptr) return 1;
  }
  return 0;
}
