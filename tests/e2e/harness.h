// Runs the built ovrin binary (or any program) as a child process with arguments, extra
// environment and optional standard input, and captures what it printed and its status.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ovrin::test {

struct RunOptions {
    // Set in the child's environment on top of the inherited one. OVRIN_LOG and
    // OVRIN_FAKE_DESKTOP are never inherited; HOME defaults to a private temporary
    // directory so no test touches the real ~/.ovrin.
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;               // removed from the child's environment
    std::optional<std::string> stdin_text;        // absent: standard input is empty
    std::optional<std::filesystem::path> cwd;     // absent: the test's working directory
    std::chrono::milliseconds timeout{60'000};    // the child is killed after this
};

struct RunResult {
    int status = -1;          // exit status; 128 + signal number when killed by a signal
    std::string out;          // standard output
    std::string err;          // standard error
    bool timed_out = false;   // killed because it outlived RunOptions::timeout
};

// Runs argv[0] (looked up in PATH when it has no slash) with the rest as arguments.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the ovrin binary under test with these arguments.
RunResult run_ovrin(const std::vector<std::string>& args, const RunOptions& options = {});

// The binary under test and the source tree.
std::filesystem::path ovrin_binary();
std::filesystem::path source_dir();

// The example desktop shipped with the program.
std::filesystem::path example_desktop();
// Copies a desktop file into `dir` as "desktop.json" and returns the copy: FakeSystem writes
// every change back into the file it is given, and the originals must stay as they are.
// Throws when `source` cannot be read.
std::filesystem::path copy_desktop(const TempDir& dir, const std::filesystem::path& source);

// The event log FakeSystem keeps beside a desktop file: every action, attribute set and
// tool run the commands caused, one JSON object per line.
std::filesystem::path events_path(const std::filesystem::path& desktop);
// That log's entries, one line each, empty lines left out; none when there is no log yet.
std::vector<std::string> event_lines(const std::filesystem::path& desktop);

}  // namespace ovrin::test
