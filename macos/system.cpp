#include "macos/system.h"

namespace ovrin::sys {
std::unique_ptr<System> make_system() { return nullptr; }
}  // namespace ovrin::sys
