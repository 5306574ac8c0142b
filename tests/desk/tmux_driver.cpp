/*
 * Runs pen-desk inside a tmux server of its own and reaches it through tmux commands, each a child
 * process started by runProgram. The constructor hands tmux a shell script that leaves the process
 * ID, the terminal modes and the exit status as files in the work folder, and later calls read
 * them back. So the folder must outlive the desk and hold no status from an earlier one. Mouse
 * input goes through bytes to send-keys; output comes back as a Screen, whose columns are counted
 * in cells by decoding its UTF-8. Nothing notifies the test, so waits poll against a deadline.
 */
#include "tmux_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wall_clock.h"

namespace desktest {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// How long a desk whose terminal went may take to save and end before the test kills it.
constexpr auto kDeskEndsAfterHangUp = std::chrono::milliseconds(10000);

// A wait's time as given, or widened as the wall-clock tests widen theirs: under valgrind every
// tmux command the test starts costs a process of valgrind's size. A wait ends as soon as its
// condition holds, so only a failing test waits longer.
std::chrono::milliseconds allowed(std::chrono::milliseconds timeout) {
    const double seconds = std::chrono::duration<double>(timeout).count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(testsupport::lateAtMost(seconds)));
}
constexpr const char* kUTF8Locale = "C.UTF-8";

// Makes a word literal for the shell. A single quote cannot stand inside single quotes, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// word becomes '' and so stays an argument.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A file that cannot be opened reads as an empty string; pid() relies on this before the shell has
// written its file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string hexBytes(std::string_view raw) {
    std::string out;
    char byte[4];
    // The bytes must be unsigned: a negative char would be sign-extended and print as more than
    // two digits.
    for (unsigned char c : raw) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        if (!out.empty()) out += ' ';
        out += byte;
    }
    return out;
}

// The column goes before the row, and both count from 1 on the wire: code 0 at row 4, column 9
// with final 'M' gives ESC [<0;10;5M.
std::string sgrMouse(int code, Spot at, char final) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(at.col + 1) + ";" +
           std::to_string(at.row + 1) + final;
}

// Decodes one UTF-8 character; its length in bytes goes to `length`.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte alone sets the length, so the text is expected to be valid UTF-8 and `at` to
    // stand on the start of a character.
    length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A character cut off by the end of the text counts as one byte, so callers that step by
    // `length` still reach the end.
    if (at + length > text.size()) {
        length = 1;
        return U'\uFFFD';
    }
    // The shift leaves just the payload bits of the lead byte. For e2 94 80 the length is 3 and
    // the mask 0x0f, which gives 2; the two following bytes add six bits each and make U+2500.
    char32_t ch = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        ch = (ch << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    }
    return ch;
}

int charWidth(char32_t ch) {
    // wcwidth answers by the process's LC_CTYPE, so the locale is set before the first call; being
    // static, this happens once.
    static const bool localeSet = std::setlocale(LC_CTYPE, kUTF8Locale) != nullptr;
    (void)localeSet;
    int w = ::wcwidth(static_cast<wchar_t>(ch));
    // wcwidth gives -1 for a character it cannot print; counting that as one cell keeps a negative
    // width out of the column sums.
    return w < 0 ? 1 : w;
}

// Together with the process ID this gives each desk its own socket name, also when several test
// processes run at once.
std::atomic<int> sessionCounter{0};

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, bool withStderr) {
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (withStderr) {
            ::dup2(out[1], STDERR_FILENO);
        } else {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
        }
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("LC_ALL", kUTF8Locale, 1);
        // The pointers refer to the strings in argv, which live until exec replaces the process;
        // execvp needs the null at the end.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    RunResult result;
    char buffer[4096];
    ssize_t n;
    // The output is drained before the child is waited for. The other way round, a child that
    // fills the pipe would block in its write while the parent waits for it to end.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // After a failed fork the child is -1, and waitpid(-1) would reap any child of the test, hence
    // the check. A child ended by a signal leaves the status at -1.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

bool tmuxAvailable() {
    // Without tmux on the PATH the exec fails and the child exits with 127, so this is false.
    return runProgram({"tmux", "-V"}).status == 0;
}

std::filesystem::path penDeskBinary() {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools" / "pen-desk";
}

std::filesystem::path penReplayBinary() {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools" / "pen-replay";
}

ScratchDir::ScratchDir() {
    std::vector<std::string> bases = {"/tmp"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') {
        // A TMPDIR shorter than "/tmp" is tried first, one of the same length or longer is the
        // fallback. A relative TMPDIR is ignored.
        bases.insert(std::string_view(tmp).size() < bases[0].size() ? bases.begin() : bases.end(),
                     tmp);
    }
    for (const std::string& base : bases) {
        std::string pattern = base + "/pen-desk-test-XXXXXX";
        // mkdtemp writes the chosen name into `pattern` itself. If no base works, path_ stays
        // empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()) == nullptr) continue;
        path_ = std::filesystem::canonical(pattern);
        return;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

bool processEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // "pid (name) state ...": the name may hold anything, so the state follows the last ')'.
    std::size_t close = text.rfind(')');
    // Two past the ')' skips the space as well: in "42 (a) b) S 1" the last ')' is the one after
    // b, and the state is S.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

int cellWidth(std::string_view utf8) {
    int cells = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        cells += charWidth(decode(utf8, i, length));
        i += length;
    }
    return cells;
}

Screen::Screen(std::string text) : text_(std::move(text)) {
    std::stringstream in(text_);
    std::string line;
    while (std::getline(in, line)) lines_.push_back(line);
}

std::string Screen::line(int row) const {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return {};
    return lines_[static_cast<std::size_t>(row)];
}

bool Screen::contains(std::string_view text) const {
    // Searches the whole capture, so a text with a line break in it can match here, while find
    // looks within single lines.
    return text_.find(text) != std::string::npos;
}

std::optional<Spot> Screen::find(std::string_view text) const {
    for (std::size_t row = 0; row < lines_.size(); ++row) {
        std::size_t at = lines_[row].find(text);
        if (at == std::string::npos) continue;
        // The match is a byte offset and must be turned into cells: in "│ Pen", "Pen" starts at
        // byte 4 but in column 2. The result can be passed straight to the mouse methods.
        return Spot{static_cast<int>(row), cellWidth(std::string_view(lines_[row]).substr(0, at))};
    }
    return std::nullopt;
}

std::string Screen::cells(int row, int col, int width) const {
    const std::string text = line(row);
    std::string out;
    int cell = 0;
    for (std::size_t i = 0; i < text.size() && cell < col + width;) {
        std::size_t length = 1;
        char32_t ch = decode(text, i, length);
        // A character belongs to the range if it starts in it: a wide one that begins before `col`
        // is left out, one that begins in the last cell is kept whole. A short row gives a shorter
        // text.
        if (cell >= col) out.append(text.substr(i, length));
        cell += charWidth(ch);
        i += length;
    }
    return out;
}

TmuxDesk::TmuxDesk(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                   const std::string& environment, const std::filesystem::path& input)
    : TmuxDesk(args, workDir, Launch{environment, input, "", {}}) {}

TmuxDesk::TmuxDesk(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                   const Launch& launch)
    : socket_("pen-desk-test-" + std::to_string(::getpid()) + "-" +
              std::to_string(sessionCounter++)),
      workDir_(workDir) {
    std::string dir = quoted(workDir_.string());
    std::string through;
    for (const std::string& word : launch.through) through += quoted(word) + " ";
    // The inner shell writes its process ID and then becomes pen-desk (env execs it too, and so
    // does what it is run through).
    std::string command = "sh -c 'echo $$ > \"$0\"/pid; exec \"$@\"' " + dir + " " + through +
                          "env " + launch.environment + " " + quoted(penDeskBinary().string());
    for (const std::string& a : args) command += " " + quoted(a);
    if (!launch.input.empty()) command += " < " + quoted(launch.input.string());
    // The order matters to the readers: modes-after is written before the status, so it is
    // complete once waitForExit returns, and the rename makes the status appear whole. The final
    // sleep keeps the pane open, so the last screen can still be captured.
    std::string script = (launch.shell.empty() ? "" : launch.shell + "; ") + "stty -g > " + dir +
                         "/modes-before; " + command + "; rc=$?; stty -g > " + dir +
                         "/modes-after; echo $rc > " + dir + "/status.tmp; mv " + dir +
                         "/status.tmp " + dir + "/status; echo pen-desk exited $rc; exec sleep 600";
    tmux({"new-session", "-d", "-s", "desk", "-x", std::to_string(kCols), "-y",
          std::to_string(kRows), script});
}

// The desk ends on the hang-up its terminal's end sends it. One that has not ended a while later
// is killed, so that no test leaves a process behind to load the tests after it (a sanitizer's
// leak check at exit has been seen to hang under a heavy load).
TmuxDesk::~TmuxDesk() {
    tmux({"kill-server"});
    const int desk = pid();
    // No ID was recorded, and kill with 0 would signal the test's own process group.
    if (desk <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + allowed(kDeskEndsAfterHangUp);
    // The desk descends from the tmux server and is no child of the test, so waitpid cannot wait
    // for it.
    while (!processEnded(desk)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(desk, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

RunResult TmuxDesk::tmux(std::vector<std::string> args) const {
    // The private socket keeps the test, and its kill-server, away from other tmux sessions of the
    // user; the empty configuration keeps personal settings out.
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

Screen TmuxDesk::capture() const {
    return Screen(tmux({"capture-pane", "-p", "-t", "desk"}).output);
}

Screen TmuxDesk::waitFor(const std::function<bool(const Screen&)>& check,
                         std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + allowed(timeout);
    Screen screen = capture();
    // The screen is checked at least once, whatever the timeout. On a timeout the returned screen
    // fails the check, so the caller must test it.
    while (!check(screen) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        screen = capture();
    }
    return screen;
}

Screen TmuxDesk::waitForText(std::string_view text) const {
    std::string wanted(text);
    return waitFor([&](const Screen& s) { return s.contains(wanted); });
}

void TmuxDesk::keys(const std::vector<std::string>& names) const {
    std::vector<std::string> args = {"send-keys", "-t", "desk"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void TmuxDesk::bytes(std::string_view raw) const {
    // With -H tmux takes each argument as one byte in hex, so escape sequences are not read as key
    // names.
    std::vector<std::string> args = {"send-keys", "-t", "desk", "-H"};
    std::stringstream hex(hexBytes(raw));
    std::string byte;
    while (hex >> byte) args.push_back(byte);
    tmux(args);
}

// xterm's button codes: 0 the left button, 32 added for motion, 3 for "no button".
void TmuxDesk::mouseMove(Spot at) const {
    // 35 is 3 for no button plus 32 for motion.
    bytes(sgrMouse(35, at, 'M'));
}
void TmuxDesk::mousePress(Spot at) const {
    bytes(sgrMouse(0, at, 'M'));
}
void TmuxDesk::mouseDrag(Spot at) const {
    bytes(sgrMouse(32, at, 'M'));
}
void TmuxDesk::mouseRelease(Spot at) const {
    bytes(sgrMouse(0, at, 'm'));
}

// Both halves in one write, as a terminal sends a quick click: a slow test (valgrind, a busy
// machine) would otherwise hold the tip down between two tmux commands, and a held tip firms
// up, drawing a line in the events panel for every report until the press is out of sight.
void TmuxDesk::click(Spot at) const {
    bytes(sgrMouse(0, at, 'M') + sgrMouse(0, at, 'm'));
}

void TmuxDesk::mouseDragAlong(const std::vector<Spot>& path,
                              std::chrono::milliseconds spacing) const {
    // Sends no press of its own, so the button must already be down from mousePress.
    dragAlong("", path, spacing);
}

void TmuxDesk::mouseStroke(Spot from, const std::vector<Spot>& path,
                           std::chrono::milliseconds spacing) const {
    dragAlong(sgrMouse(0, from, 'M'), path, spacing);
}

void TmuxDesk::dragAlong(std::string raw, const std::vector<Spot>& path,
                         std::chrono::milliseconds spacing) const {
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < path.size()) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Counts the moves due by now, the first at once: with a spacing of 20 ms and 65 ms gone,
        // 65 / 20 + 1 makes 4. The spacing must not be zero.
        const auto due = static_cast<std::size_t>(elapsed / spacing) + 1;
        for (; sent < std::min(due, path.size()); ++sent) raw += sgrMouse(32, path[sent], 'M');
        if (!raw.empty()) bytes(raw);
        raw.clear();
        if (sent < path.size()) std::this_thread::sleep_until(start + spacing * (sent + 1));
    }
}

// xterm's wheel: buttons 64 (up) and 65 (down).
void TmuxDesk::wheel(Spot at, bool up) const {
    bytes(sgrMouse(up ? 64 : 65, at, 'M'));
}

void TmuxDesk::paste(const std::string& text, bool bracketed) const {
    tmux({"set-buffer", "-b", "pasted", text});
    std::vector<std::string> args = {"paste-buffer", "-b", "pasted", "-t", "desk"};
    // With -p tmux adds the bracket codes only if the program in the pane has turned bracketed
    // paste on.
    if (bracketed) args.push_back("-p");
    tmux(args);
}

void TmuxDesk::pasteFile(const std::filesystem::path& file, bool bracketed) const {
    tmux({"load-buffer", "-b", "pasted", file.string()});
    std::vector<std::string> args = {"paste-buffer", "-b", "pasted", "-t", "desk"};
    if (bracketed) args.push_back("-p");
    tmux(args);
}

void TmuxDesk::resize(int cols, int rows) const {
    tmux({"resize-window", "-t", "desk", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void TmuxDesk::closeTerminal() const {
    // Later tmux commands find no server, so capture gives an empty screen, but pid still answers
    // from its file.
    tmux({"kill-server"});
}

int TmuxDesk::pid() const {
    return std::atoi(readFile(workDir_ / "pid").c_str());
}

std::string TmuxDesk::paneFormat(const std::string& format) const {
    // tmux ends the value with a newline, which is stripped so that tests can compare it directly.
    std::string out = tmux({"display-message", "-p", "-t", "desk", format}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::optional<int> TmuxDesk::waitForExit(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + allowed(timeout);
    std::filesystem::path status = workDir_ / "status";
    while (!std::filesystem::exists(status)) {
        // Tested after the file, so a status that is there when the time runs out is still
        // returned.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
    return std::atoi(readFile(status).c_str());
}

std::string TmuxDesk::modesBefore() const {
    return readFile(workDir_ / "modes-before");
}
std::string TmuxDesk::modesAfter() const {
    return readFile(workDir_ / "modes-after");
}

}  // namespace desktest
