// Every command the README and docs/ quote with its output is run as it stands, and what it
// prints now must be what they say: a fenced block's line that starts with build/dev/tools/ is
// a command (run by the shell from the source root, the build folder being this build's), and
// the lines after it, up to the next command or the block's end, its output. A line "..."
// stands for any number of lines; a command quoted without output is not run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "replay/replay_test_util.h"

namespace replaytest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommandStart = "build/dev/tools/";
constexpr std::string_view kAnyLines = "...";

struct Quoted {
    std::string file;
    std::size_t line = 0;  // of the command, from 1
    std::string command;
    std::vector<std::string> output;
};

// A line a reader would type rather than read: it ends the output before it.
bool typed(const std::string& line) {
    for (std::string_view start : {"build/", "sudo ", "hid-recorder ", "./", "scripts/", "cmake ",
                                   "valgrind ", "/usr/bin/time ", "cat ", "git "}) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t feed = text.find('\n', from);
        if (feed == std::string::npos) feed = text.size();
        lines.push_back(text.substr(from, feed - from));
        from = feed + 1;
    }
    return lines;
}

std::vector<Quoted> quotedIn(const fs::path& file) {
    std::ifstream in(file);
    const std::vector<std::string> lines = linesOf(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::vector<Quoted> found;
    bool inBlock = false;
    std::optional<Quoted> open;
    const auto close = [&] {
        if (open && !open->output.empty()) found.push_back(*open);
        open.reset();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("```", 0) == 0) {
            close();
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind(kCommandStart, 0) == 0) {
            close();
            open = Quoted{fs::relative(file, PEN_SOURCE_DIR).string(), i + 1, line, {}};
        } else if (typed(line)) {
            close();
        } else if (open) {
            open->output.push_back(line);
        }
    }
    return found;
}

std::vector<Quoted> allQuoted() {
    std::vector<Quoted> all = quotedIn(fs::path(PEN_SOURCE_DIR) / "README.md");
    std::vector<fs::path> docs;
    for (const auto& entry : fs::directory_iterator(fs::path(PEN_SOURCE_DIR) / "docs")) {
        if (entry.path().extension() == ".md") docs.push_back(entry.path());
    }
    std::sort(docs.begin(), docs.end());
    for (const fs::path& doc : docs) {
        std::vector<Quoted> more = quotedIn(doc);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

// The shell's output of the command, run from the source root with this build's programs.
std::string run(const std::string& command) {
    std::string line = command;
    line.replace(0, std::string_view("build/dev/").size(), std::string(PEN_BINARY_DIR) + "/");
    const std::string shell = "cd '" + std::string(PEN_SOURCE_DIR) + "' && LC_ALL=C.UTF-8 " + line;
    std::string out;
    FILE* pipe = popen(shell.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), n);
    }
    pclose(pipe);
    return out;
}

// The quoted lines against the printed ones, "..." taking as few lines as it must.
bool matches(const std::vector<std::string>& quoted, std::size_t q,
             const std::vector<std::string>& printed, std::size_t p) {
    if (q == quoted.size()) return p == printed.size();
    if (quoted[q] == kAnyLines) {
        for (std::size_t skip = p; skip <= printed.size(); ++skip) {
            if (matches(quoted, q + 1, printed, skip)) return true;
        }
        return false;
    }
    return p < printed.size() && quoted[q] == printed[p] && matches(quoted, q + 1, printed, p + 1);
}

TEST(Docs, EveryQuotedOutputIsWhatTheToolsPrintNow) {
    if (!fs::exists(fs::path(PEN_BINARY_DIR) / "tools" / "pen-replay")) {
        GTEST_SKIP() << "tools not built";
    }
    const std::vector<Quoted> quoted = allQuoted();
    EXPECT_GE(quoted.size(), 8u)
        << "the docs quote the tools' output in fewer places than they did";
    for (const Quoted& q : quoted) {
        const std::string printed = run(q.command);
        EXPECT_TRUE(matches(q.output, 0, linesOf(printed), 0))
            << q.file << ":" << q.line << ": " << q.command << "\nprints now:\n"
            << printed;
    }
}

}  // namespace
}  // namespace replaytest
