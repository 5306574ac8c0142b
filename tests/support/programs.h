// The project's programs run as a user runs them: a child process with its arguments, its
// standard input empty, its standard output and standard error read whole once it has ended.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A program of tools/programs, where the build puts it.
std::filesystem::path programPath(std::string_view program);

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it, as a shell says it
    std::string out;
    std::string err;
};

// Runs the program with `args` and waits for it. A program that could not be started fails the
// test and reports status -1.
ProgramRun runProgram(std::string_view program, const std::vector<std::string>& args);

}  // namespace testsupport
