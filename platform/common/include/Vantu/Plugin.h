// The base class of every object that PluginLoader creates.
#pragma once

#include <Vantu/CommonExport.h>

namespace Vantu {

// An instance belongs to whoever took it from the loader; it is ended by
// Stop followed by deletion through the virtual destructor. The type
// information of the plug-in classes has its one home in
// Vantu-Platform-Common, so that dynamic_cast between them holds across the
// boundary of a plug-in module.
class VANTU_COMMON_API Plugin {
 public:
  virtual ~Plugin();
  virtual int Start() = 0;
  virtual int Stop() = 0;
};

}  // namespace Vantu
