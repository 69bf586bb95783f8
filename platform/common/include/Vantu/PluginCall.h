// The one way into plug-in code: every call into a module (its entry point,
// `create`, and the operations of the objects that it makes) goes through
// CallPlugin, so that a plug-in that throws fails that call alone.
#pragma once

#include <utility>

namespace Vantu {

// Runs `call`, which calls into a plug-in, and returns true when it
// returned. An exception of any type that leaves it is caught here and makes
// the result false; whatever `call` was to store is then not stored. The
// caller treats false as the failure of that call (PluginModule.h lists
// what each failure means). Two kinds of plug-in code cannot be covered: a
// destructor, which is noexcept, and a module's static initialisers, which
// run inside the system's loader (a throw there ends the process on Linux).
template <class Call>
bool CallPlugin(Call&& call) noexcept {
  try {
    std::forward<Call>(call)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Vantu
