// The search that reads only what its selector needs against the search over the whole
// application read, on a real program: both must find the same.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/selector.h"

namespace ovrin::test {

// Runs every selector's search below the program's application twice, each time through
// a LinuxSystem of its own: once with the binding told what the search looks for, once
// reading the application whole; expects the same elements, in the same order, read
// the same (find), and the same first one (find_one). `narrowed` says whether the
// binding is expected to take the hint for a selector that names a role: it does for
// an application that lists its objects and describes them from its cache (GTK 3,
// Firefox), not for one that does not (Qt, GTK 4), which is read whole either way.
void expect_searches_find_the_same(pid_t pid, const std::vector<Selector>& selectors, bool narrowed = true);

// A table of selectors for any program: by roles most programs have, with a name and
// with a part of one where a button carries it.
std::vector<Selector> common_selectors();

// Selectors by role, by role and name, by role and a part of a name.
Selector by_role(Role role, std::string name = {}, bool contains = false);

}  // namespace ovrin::test
