// The process signals that end the tool, and the files they must not leave
// behind.
#pragma once

#include <cstddef>
#include <string>

namespace Vantu::Tool {

// Files that are removed when a signal ends the process before they are
// complete (the ".part" files of the WAV writers). Any thread; the removal
// itself is async-signal-safe.
size_t RegisterPartFile(const std::string& path);
void UnregisterPartFile(size_t slot);

// Installs the handlers:
//  - with `graceful`, the first SIGINT or SIGTERM only asks the run to stop
//    (GetStopSignal); without it (and on a second one) the handler removes
//    the registered files and ends the process by the same signal;
//  - SIGPIPE (a reader of the standard output went away) always removes the
//    files and ends the process by SIGPIPE;
//  - SIGXFSZ is ignored: a file past the size limit fails to be written, as
//    on a full disk.
void InstallSignalHandlers(bool graceful);
// The signal that asked to stop, or 0.
int GetStopSignal();
// Ends the process by `signal` as if it had not been handled, so that the
// shell sees the conventional status (128 + the signal: 130 for SIGINT).
[[noreturn]] void ExitBySignal(int signal);

}  // namespace Vantu::Tool
