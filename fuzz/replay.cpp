// pen-replay's command line over arbitrary text: the input is a recording, and a first line
// "#! OPTIONS" (a comment to the recording's reader) gives the replay's options, those that keep
// it in virtual time and inside its own temporary home; --svg draws into the fuzzer's own folder
// whatever file it names. Whatever the recording and the options, the replay either refuses them
// (status 2) or plays them through to the helper's Quit and a summary (status 0: the JSON Lines'
// last line, the text's "Summary:", a picture that ends), and it finishes within libFuzzer's
// -timeout: no silence, however long, costs more than the longest one the replay plays.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "toolkit/temporary_home.h"

namespace {

// Options that would leave virtual time (--realtime), write where the fuzzer should not
// (--home, --save-diagnostics) or only print help are not passed on.
constexpr std::array<std::string_view, 14> kPassedOn = {
    "--check",     "--explain", "--json",         "--no-native",   "--deny",
    "--floor",     "--display", "--native-delay", "--native-drop", "--main-latency",
    "--unplug-at", "--plug-at", "--text",         "--svg",
};
constexpr std::string_view kPicture = "--svg";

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

// The options of the first line; --svg's file, whatever it was, becomes `picture`.
std::vector<std::string> optionsOf(std::string_view text, const std::string& picture) {
    std::vector<std::string> words;
    if (text.substr(0, 2) != "#!") return words;
    std::istringstream line(std::string(text.substr(2, text.find('\n') - 2)));
    bool dropValue = false;
    bool pictureValue = false;
    for (std::string word; line >> word;) {
        if (std::exchange(pictureValue, false) && !isOptionName(word)) {
            words.push_back(picture);
            continue;
        }
        if (dropValue) {
            dropValue = false;
            continue;
        }
        if (word == kPicture) {
            words.push_back(word);
            pictureValue = true;
        } else if (word.starts_with(std::string(kPicture) + "=")) {
            words.push_back(std::string(kPicture) + "=" + picture);
        } else if (passedOn(word)) {
            words.push_back(word);
        } else {
            // The next word may be the dropped option's value.
            dropValue = word.find('=') == std::string::npos;
        }
    }
    return words;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

    const std::string picture = (folder.path() / "picture.svg").string();
    std::filesystem::remove(picture);
    std::vector<std::string> words = optionsOf(text, picture);
    bool playing = true;
    bool inWords = false;
    bool drawing = false;
    for (const std::string& word : words) {
        playing = playing && word != "--check" && word != "--explain";
        inWords = inWords || word == "--text";
        drawing = drawing || word.starts_with(kPicture);
    }
    std::vector<const char*> argv{"pen-replay"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(path.c_str());

    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::replayMain(static_cast<int>(argv.size()), argv.data(), out, err);
    check(status == cli::kExitOk || status == cli::kExitUsage,
          "the replay neither refused nor completed", err.str());
    if (status != cli::kExitOk || !playing) return 0;
    const std::string written = out.str();
    check(written.ends_with('\n'), "a completed replay whose output stops mid-line", written);
    if (inWords) {
        check(written.find("\nSummary:\n") != std::string::npos,
              "a completed replay in words without its summary", written);
    } else {
        const std::size_t last = written.rfind('\n', written.size() - 2);
        const std::string_view tail =
            std::string_view(written).substr(last == std::string::npos ? 0 : last + 1);
        check(tail.starts_with(R"({"kind":"summary")"), "a completed replay without a summary",
              std::string(tail));
    }
    if (drawing) {
        const std::string svg = readFile(picture);
        check(svg.starts_with("<svg") || svg.starts_with("<?xml"), "a picture that does not begin",
              svg.substr(0, 200));
        check(svg.ends_with("</svg>\n"), "a completed replay's picture that does not end",
              svg.substr(svg.size() > 200 ? svg.size() - 200 : 0));
    }
    return 0;
}
