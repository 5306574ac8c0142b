#pragma once

// The hosts' command lines, parsed by CLI11 but answered in the tools' own words: every problem
// is one line, "PROGRAM: what is wrong", followed by where to look, and exit status 2. The
// structure of the arguments (unknown options, missing or empty values, an option given twice
// that takes one value, a stray argument) is checked here before CLI11 sees them, so that none
// of its own messages reaches the user.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// The tools' version, as --version says it: the project's own, set once in the top CMake file.
inline constexpr std::string_view kVersion = PEN_VERSION;

inline constexpr int kExitUsage = 2;

// A CLI11 app for `program` with --help and --version, and `footer` (exit statuses, examples)
// after the options.
void prepareApp(CLI::App& app, const std::string& footer);

// What is wrong with the arguments' structure, in words; none when they are well formed.
// `positionals` is how many plain arguments the program takes at most (0 or 1), `positionalName`
// how the help calls the one it takes; its absence is a problem when that option is required.
std::optional<std::string> argumentProblem(const CLI::App& app, int argc, const char* const* argv,
                                           int positionals, std::string_view positionalName);

// Parses; on --help or --version writes it to `out` and returns 0, on a problem writes it to
// `err` and returns kExitUsage; none when the program should go on.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, int positionals,
                         std::string_view positionalName, std::ostream& out, std::ostream& err);

// The one line of a refusal, and the hint after it.
void refuse(std::ostream& err, std::string_view program, const std::string& problem);

// "\"abc\"" with control bytes escaped: how a value the user typed is echoed.
std::string quotedValue(std::string_view text);

}  // namespace toolkit
