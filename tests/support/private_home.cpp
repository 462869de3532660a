// Compiled into every test program: HOME points at a fresh folder of the program's own
// from before the first test until the program ends. Whatever a test does, with or
// without a TempHome of its own (refs, sessions, caches, the binary it runs, the
// programs it starts), nothing reaches the running user's ~/.ovrin, and nothing the
// user keeps there changes what a test sees.
#include <stdlib.h>

#include "support/temp_dir.h"

namespace {

struct PrivateHome {
    ovrin::test::TempDir dir{"ovrin-test-home"};
    PrivateHome() { setenv("HOME", dir.path().c_str(), 1); }
};

const PrivateHome private_home;

}  // namespace
