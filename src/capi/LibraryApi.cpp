// The C interface's version query and result-code texts.
#include <Vantu/vantu.h>

#include <Vantu/AudioMediaClientVersion.h>
#include <Vantu/ResultText.h>

// Each of these four functions passes its argument, if it has one, straight to the C++ library and
// returns the answer unchanged.
uint32_t vantu_version(void) { return Vantu::GetAudioMediaClientVersion(); }

const char* vantu_version_string(void) { return Vantu::GetAudioMediaClientVersionString(); }

const char* vantu_result_name(int result) { return Vantu::ResultName(result); }

const char* vantu_result_meaning(int result) { return Vantu::ResultMeaning(result); }
