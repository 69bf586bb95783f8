// How the library makes its audio clients.
#pragma once

#include <Vantu/AudioMediaClientImpl.h>

namespace Vantu {

// Makes the clients that the factory function and the controller hand out.
class AudioMediaClientFactory {
 public:
  // A new, New client with its stream manager and its worker's state, or
  // null when any of them cannot be allocated. Never throws. Any host
  // thread.
  static AudioMediaClientImpl* New() noexcept;
};

}  // namespace Vantu
