/*
 * Checks the shape of a command line against the options registered in a CLI11 app, rewrites it
 * into a form with one reading, and then lets CLI11 parse that. The work is in check, which stops
 * at the first problem or fills a normalized list; argumentProblem wants just the verdict and
 * drops the list, while parse passes it on. Options and the positional are looked up in the app,
 * so they must be registered before either is called.
 */
#include "toolkit/command_line.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "terminal_text/printable.h"

namespace toolkit {

namespace {

// Looks no further than the character after the dash: "-5" and "-.5" count as numbers, "-" and
// "-x" do not. This lets a negative number stand as a plain argument instead of being refused as
// an unknown option.
bool isNumber(std::string_view text) {
    if (text.size() < 2 || text[0] != '-') return false;
    const char c = text[1];
    return (c >= '0' && c <= '9') || c == '.';
}

std::string valueName(const CLI::Option& option) {
    std::string type = option.get_type_name();
    return type.empty() ? "a value" : type;
}

}  // namespace

void prepareApp(CLI::App& app, const std::string& footer) {
    app.set_help_flag("-h,--help", "print this help and exit 0");
    // The name is copied into the version text here, so the app must have its name before this
    // call.
    app.set_version_flag("--version", app.get_name() + " " + std::string(kVersion),
                         "print the version and exit 0");
    app.footer(footer);
}

std::string quotedValue(std::string_view text) {
    return "\"" + terminal_text::printable(text) + "\"";
}

namespace {

// The arguments checked, and each option's value joined to it ("--floor=-1"), so that CLI11
// reads them exactly as they were checked: a value that starts with a dash stays a value.
std::optional<std::string> check(const CLI::App& app, int argc, const char* const* argv,
                                 int positionals, std::string_view positionalName,
                                 std::vector<std::string>& normalized) {
    std::vector<std::string> plainArgs;
    std::set<const CLI::Option*> seen;
    int plain = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is a plain argument, as is everything after "--".
        const bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-' && !isNumber(arg);
        if (!option) {
            plainArgs.emplace_back(arg);
            if (++plain > positionals) {
                return positionals == 0 ? "takes no arguments, got " + quotedValue(arg)
                                        : "one " + std::string(positionalName) +
                                              " only, got a second: " + quotedValue(arg);
            }
            continue;
        }
        if (arg == "--") {
            // The marker itself is dropped; one is put back before the plain arguments at the end.
            optionsEnded = true;
            continue;
        }
        // "--floor=-1" gives the name "--floor"; without an equals sign, find returns npos and
        // substr keeps the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name(arg.substr(0, equals));
        const CLI::Option* found = app.get_option_no_throw(name);
        if (found == nullptr) {
            return "unknown option " + quotedValue(name);
        }
        const bool takesValue = found->get_items_expected_max() > 0;
        if (!takesValue) {
            if (equals != std::string_view::npos) return name + " takes no value";
            normalized.push_back(name);
        } else if (equals == std::string_view::npos) {
            if (i + 1 >= argc) return name + " needs " + valueName(*found);
            if (std::string_view(argv[i + 1]).empty()) return name + ": the value is empty";
            // The next argument is the value even if it starts with a dash: "--floor" "-1" becomes
            // "--floor=-1", and the increment keeps the loop from reading "-1" again.
            normalized.push_back(name + "=" + argv[++i]);
        } else if (equals + 1 == arg.size()) {
            return name + ": the value is empty";
        } else {
            normalized.emplace_back(arg);
        }
        const bool repeatable = found->get_items_expected_max() > 1;
        // The set holds the option, not its spelling, so a short and a long name of one option
        // count as the same. Flags may be repeated.
        if (!seen.insert(found).second && !repeatable && takesValue) {
            return name + " is given twice; it takes one value";
        }
    }
    const CLI::Option* positional =
        positionals > 0 ? app.get_option_no_throw(std::string(positionalName)) : nullptr;
    if (plain < positionals && positional != nullptr && positional->get_required()) {
        return "no " + std::string(positionalName) + " given";
    }
    // Without the marker CLI11 could read a plain "-1" as an option. Plain arguments move behind
    // all options but keep their order.
    if (!plainArgs.empty()) normalized.push_back("--");
    normalized.insert(normalized.end(), plainArgs.begin(), plainArgs.end());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> argumentProblem(const CLI::App& app, int argc, const char* const* argv,
                                           int positionals, std::string_view positionalName) {
    std::vector<std::string> normalized;
    return check(app, argc, argv, positionals, positionalName, normalized);
}

void refuse(std::ostream& err, std::string_view program, const std::string& problem) {
    // Values already escaped by quotedValue pass through unchanged, since the escapes are
    // printable text themselves.
    err << program << ": " << terminal_text::printable(problem) << "\n"
        << "Try '" << program << " --help' for more information.\n";
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, int positionals,
                         std::string_view positionalName, std::ostream& out, std::ostream& err) {
    // --help and --version answer whatever else is there, as usual.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // After "--" a "--help" is a plain argument, not a request.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            out << app.help();
            return 0;
        }
        if (arg == "--version") {
            out << app.get_name() << " " << kVersion << "\n";
            return 0;
        }
    }
    std::vector<std::string> normalized;
    if (auto problem = check(app, argc, argv, positionals, positionalName, normalized)) {
        refuse(err, app.get_name(), *problem);
        return kExitUsage;
    }
    try {
        std::reverse(normalized.begin(), normalized.end());  // CLI11 takes them last first
        app.parse(normalized);
    } catch (const CLI::ParseError& e) {
        // The checks above leave CLI11 nothing to refuse; should it still, its words are all
        // there is to say.
        refuse(err, app.get_name(), e.what());
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace toolkit
