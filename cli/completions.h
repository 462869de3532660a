// Shell-completion scripts for bash, elvish, fish, powershell and zsh, generated from the
// same command definition the parser uses.
#pragma once

#include <string>

#include "cli/args.h"

namespace ovrin::cli {

// The script for `shell`, completing the command `ovrin`.
std::string completion_script(Shell shell);
std::string completion_script(Shell shell, const CommandShape& commands);

}  // namespace ovrin::cli
