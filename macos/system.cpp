#include "macos/system.h"

#include <cstdlib>

#include "macos/fake_system.h"

namespace ovrin::sys {

std::unique_ptr<System> make_system() {
    const char* desktop = std::getenv("OVRIN_FAKE_DESKTOP");
    if (desktop && *desktop) return std::make_unique<FakeSystem>(desktop);
    return nullptr;
}

}  // namespace ovrin::sys
