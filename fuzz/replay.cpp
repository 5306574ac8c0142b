// pen-replay's command line over arbitrary text: the input is a recording, and a first line
// "#! OPTIONS" (a comment to the recording's reader) gives the replay's options, those that keep
// it in virtual time and inside its own temporary home. Whatever the recording and the options,
// the replay either refuses them (status 2) or plays them through to the helper's Quit and a
// summary (status 0), and it finishes within libFuzzer's -timeout: no silence, however long,
// costs more than the longest one the replay plays.
#include "replay/replay.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/temporary_home.h"

namespace {

// Options that would leave virtual time (--realtime), write where the fuzzer should not
// (--home, --save-diagnostics) or only print help are not passed on.
constexpr std::array<std::string_view, 12> kPassedOn = {
    "--check",   "--explain",      "--json",        "--no-native",    "--deny",      "--floor",
    "--display", "--native-delay", "--native-drop", "--main-latency", "--unplug-at", "--plug-at",
};

// A value may begin with a minus ("-60", "-.5"); any other word that does is an option, and "-h"
// as much as "--help".
bool isOptionName(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return false;
    return !(std::isdigit(static_cast<unsigned char>(word[1])) != 0 || word[1] == '.');
}

bool passedOn(std::string_view word) {
    const std::string_view name = word.substr(0, word.find('='));
    if (!isOptionName(name)) return true;  // a value
    for (std::string_view known : kPassedOn) {
        if (name == known) return true;
    }
    return false;
}

std::vector<std::string> optionsOf(std::string_view text) {
    std::vector<std::string> words;
    if (text.substr(0, 2) != "#!") return words;
    std::istringstream line(std::string(text.substr(2, text.find('\n') - 2)));
    bool dropValue = false;
    for (std::string word; line >> word;) {
        if (dropValue) {
            dropValue = false;
            continue;
        }
        if (passedOn(word)) {
            words.push_back(word);
        } else {
            // The next word may be the dropped option's value.
            dropValue = word.find('=') == std::string::npos;
        }
    }
    return words;
}

void check(bool ok, const char* what, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "replay: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for the run: the recording is written there for the command line to read.
    static toolkit::TemporaryHome folder("pen-replay-fuzz-");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string path = (folder.path() / "input.hid").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<long>(size));

    std::vector<std::string> words = optionsOf(text);
    bool playing = true;
    for (const std::string& word : words)
        playing = playing && word != "--check" && word != "--explain";
    std::vector<const char*> argv{"pen-replay"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(path.c_str());

    std::ostringstream out;
    std::ostringstream err;
    const int status = replay::replayMain(static_cast<int>(argv.size()), argv.data(), out, err);
    check(status == replay::kExitOk || status == replay::kExitUsage,
          "the replay neither refused nor completed", err.str());
    if (status == replay::kExitOk && playing) {
        const std::string written = out.str();
        check(written.ends_with('\n'), "a completed replay whose output stops mid-line", written);
        const std::size_t last = written.rfind('\n', written.size() - 2);
        const std::string_view tail =
            std::string_view(written).substr(last == std::string::npos ? 0 : last + 1);
        check(tail.starts_with(R"({"kind":"summary")"), "a completed replay without a summary",
              std::string(tail));
    }
    return 0;
}
