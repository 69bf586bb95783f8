/*
 * Returns the version number and text that this source was built with.
 */
#include <Vantu/AudioMediaClientVersion.h>

namespace Vantu {

uint32_t GetAudioMediaClientVersion() noexcept { return VANTU_AMC_VERSION; }

const char* GetAudioMediaClientVersionString() noexcept { return VANTU_AMC_VERSION_STRING; }

}  // namespace Vantu
