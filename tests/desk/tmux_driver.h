// pen-desk driven through a real terminal: a detached tmux session of a fixed size runs it from
// a shell, keys and the terminal's mouse escape sequences go in with send-keys, and the screen
// comes back with capture-pane, as a person at the terminal would see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktest {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string output;
};

// Runs a program (no shell) with LC_ALL=C.UTF-8 and collects its standard output (and, when
// asked, its standard error).
RunResult runProgram(const std::vector<std::string>& argv, bool withStderr = false);

bool tmuxAvailable();
std::filesystem::path penDeskBinary();
std::filesystem::path penReplayBinary();

// A scratch folder for one test, removed with it. Its path is short whatever TMPDIR says (the
// shorter of TMPDIR and /tmp), because the desk shows the paths of its files on a screen of 100
// to 120 columns, and a test that looks for one must find it whole. Resolved, as the desk
// resolves its home.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool processEnded(int pid);

// A cell on the screen, 0-based.
struct Spot {
    int row = 0;
    int col = 0;
};

// One capture of the pane: its lines as UTF-8, columns counted in terminal cells.
class Screen {
  public:
    explicit Screen(std::string text);
    const std::vector<std::string>& lines() const { return lines_; }
    std::string line(int row) const;
    bool contains(std::string_view text) const;
    // The first place the text starts at.
    std::optional<Spot> find(std::string_view text) const;
    // The text of a row from one cell column, `width` cells long.
    std::string cells(int row, int col, int width) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::vector<std::string> lines_;
};

// Cells a UTF-8 text takes in the terminal.
int cellWidth(std::string_view utf8);

// How pen-desk is started, besides its arguments.
struct Launch {
    std::string environment;      // assignments added to its environment ("NAME=value ...")
    std::filesystem::path input;  // its standard input is read from this file (a FIFO a test feeds)
    std::string shell;  // run first by the shell that starts it ("ulimit -f 8; umask 077")
    // A program it is run through, which ends by running it in its own place (setpriv, setsid);
    // the rest of the command line follows its words.
    std::vector<std::string> through;
};

class TmuxDesk {
  public:
    static constexpr int kCols = 120;
    static constexpr int kRows = 40;

    // Starts pen-desk with these arguments from a shell in a new detached session, with the
    // environment's assignments ("NAME=value ...") added. The shell records the terminal modes
    // before and after, pen-desk's process ID and its exit status in `workDir`.
    // With `input`, pen-desk's standard input is read from that file (a FIFO a test feeds).
    TmuxDesk(const std::vector<std::string>& args, const std::filesystem::path& workDir,
             const std::string& environment = "", const std::filesystem::path& input = {});
    TmuxDesk(const std::vector<std::string>& args, const std::filesystem::path& workDir,
             const Launch& launch);
    ~TmuxDesk();
    TmuxDesk(const TmuxDesk&) = delete;
    TmuxDesk& operator=(const TmuxDesk&) = delete;

    Screen capture() const;
    // Polls the screen until the check passes; the last screen either way. Under valgrind the
    // timeouts (here and in waitForExit) are widened as the wall-clock tests widen theirs.
    Screen waitFor(const std::function<bool(const Screen&)>& check,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    Screen waitForText(std::string_view text) const;

    // Named keys as tmux knows them ("Down", "Enter", "m").
    void keys(const std::vector<std::string>& names) const;
    // Raw bytes into the terminal, as the terminal itself would send them.
    void bytes(std::string_view raw) const;

    // The terminal's mouse in xterm's SGR form; cells are 0-based here.
    void mouseMove(Spot at) const;  // no button held
    void mousePress(Spot at) const;
    void mouseDrag(Spot at) const;  // moving with the left button held
    void mouseRelease(Spot at) const;
    // A press and its release together, as a quick click sends them.
    void click(Spot at) const;
    // Drags with the left button held through the cells of the path, one every `spacing`, as a
    // hand moves. The pace is kept by the wall clock: when the test runs late (valgrind, a busy
    // machine), the moves that came due go out together, so the stroke lasts as long as its pace
    // says and every move still arrives.
    void mouseDragAlong(const std::vector<Spot>& path, std::chrono::milliseconds spacing) const;
    // A press at `from`, then the drags of mouseDragAlong; the press goes out with the first
    // drag, so a slow test cannot hold the tip still (and firming up) between the two.
    void mouseStroke(Spot from, const std::vector<Spot>& path,
                     std::chrono::milliseconds spacing) const;
    // The wheel turned one step up or down with the pointer at a cell.
    void wheel(Spot at, bool up) const;

    // Text pasted into the terminal as a person pastes it; bracketed when the program asked
    // for bracketed paste, or raw as a terminal without that mode sends it.
    void paste(const std::string& text, bool bracketed) const;
    // The same with a file's text, which may be far longer than a command line holds.
    void pasteFile(const std::filesystem::path& file, bool bracketed) const;
    // The terminal's window changes size, as when a person drags its corner.
    void resize(int cols, int rows) const;

    // A pane property from tmux's formats, such as "#{mouse_any_flag}".
    std::string paneFormat(const std::string& format) const;

    // pen-desk's process, once the shell has started it; 0 before.
    int pid() const;

    // The terminal goes away: tmux ends, and with it the terminal's other end.
    void closeTerminal() const;

    // pen-desk's exit status, once the shell has written it.
    std::optional<int> waitForExit(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string modesBefore() const;
    std::string modesAfter() const;

  private:
    RunResult tmux(std::vector<std::string> args) const;
    void dragAlong(std::string raw, const std::vector<Spot>& path,
                   std::chrono::milliseconds spacing) const;

    std::string socket_;
    std::filesystem::path workDir_;
};

}  // namespace desktest
