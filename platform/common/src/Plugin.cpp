// The one home of the plug-in classes' vtables and type information: their
// key functions (the destructors) are defined here and nowhere else.
#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/Plugin.h>
#include <Vantu/VideoDecoder.h>

namespace Vantu {

Plugin::~Plugin() = default;
Codec::~Codec() = default;
const char* Codec::GetName() const { return ""; }
AudioDecoder::~AudioDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

}  // namespace Vantu
