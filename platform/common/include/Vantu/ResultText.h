// The names and meanings of the result codes of <Vantu/Result.h>, for a
// host's messages and logs.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Result.h>

namespace Vantu {

// The name of the constant of `result` as Result.h spells it, such as
// "ResultQueueFull"; "UnknownResult" for a value that is no result code.
// Static storage, never null. Any thread.
VANTU_COMMON_API const char* ResultName(int result) noexcept;
// What `result` means, one short English sentence, such as "The client's
// queue is full; the caller keeps the record."; "Not a result code of this
// library." for a value that is no result code. Static storage, never null.
// Any thread.
VANTU_COMMON_API const char* ResultMeaning(int result) noexcept;

}  // namespace Vantu
