#include "platform/dos.h"

namespace dos {

// Placeholder until the drive mapping lands.
bool HostToDosPath(const std::string&, std::string&) { return false; }

}  // namespace dos
