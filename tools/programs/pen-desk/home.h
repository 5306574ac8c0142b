// The simulated user's home: where the helper saves its diagnostics (Documents/) and where the
// desk keeps what the real system would keep for that user from one session to the next (the
// user defaults, such as the light-pressure floor, and the login item).
//
// What the user had is never lost: one desk at a time writes the state (a lock in the home; a
// desk that cannot take it writes nothing), every write replaces the file whole (a fresh
// temporary file beside it, synced, renamed over it), a file that is not the desk's state is
// moved aside rather than overwritten, one that cannot be read is left alone, and a write that
// fails is tried again until the session ends, which then says so. Nothing outside the home is
// touched through a link: the desk's folder, its lock and its temporary files are opened without
// following links, and moving aside and replacing act on the names in the home.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/unique_fd.h"

namespace sim {
class Services;
}

namespace desk {

// The state file is read only up to this size; a larger one is not the desk's and is moved
// aside. The desk's own is a few hundred bytes.
inline constexpr std::size_t kMaxStateBytes = std::size_t{1} << 20;
// Arrays and objects inside one another deeper than this are not the desk's state either (its
// own go three deep); refused before parsing, which would otherwise take seconds.
inline constexpr int kMaxStateDepth = 16;

struct DefaultHome {
    std::filesystem::path dir;        // empty when there is none to be had
    std::optional<std::string> note;  // an environment variable that was ignored, and why
};

// $XDG_STATE_HOME/pen-desk, or ~/.local/state/pen-desk. XDG_STATE_HOME counts only when it is a
// full path, as the XDG rules say; a relative HOME is taken from the current folder.
DefaultHome defaultHome();

class Home {
  public:
    // `dir` is resolved here as the kernel resolves it (links and "..", as realpath does), so
    // that a later change of folder cannot move the home and the folder used is the one checked.
    explicit Home(const std::filesystem::path& dir);
    ~Home();
    Home(Home&& other) noexcept;
    Home& operator=(Home&&) = delete;
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // Where the system's state for this user is kept, inside the home.
    std::filesystem::path stateFile() const;
    // The file the lock is held on, inside the home.
    std::filesystem::path lockFile() const;

    // Creates the home and its Documents folder if they are missing; a message when it cannot.
    std::optional<std::string> create();

    // Takes the home for this session: opens its folder (Library/pen-desk, made when missing)
    // and locks it. When the lock cannot be had, for any reason (another desk holds it, it is a
    // link, a folder, another user's, the home is read-only), this session is read-only: it reads
    // the state but never writes it (said in the log with the reason, and at the end when a
    // change was not kept). With the lock, temporary files a desk left when it died while
    // writing are removed.
    void claim();
    bool readOnly() const { return readOnly_; }

    // Puts what earlier sessions kept into the services. A missing file is a first session; one
    // that is not the desk's state is moved aside (read-only: left alone) and the session starts
    // without; one that cannot be read (no permission) is left alone and the session is
    // read-only. A link to a regular file is read through, and makes the session read-only.
    void restore(sim::Services& services);
    // Starts as on first use: nothing earlier sessions kept is read, and nothing is written until
    // this session's state differs from the defaults it started with.
    void startFresh(const sim::Services& services);

    // Writes the state down when it changed; a write that failed is tried again at the next
    // change, and at finish().
    void keep(const sim::Services& services);

    struct Ending {
        std::string message;  // for standard error
        bool failed = false;  // the state could not be written: the session ends non-zero
    };
    // At the end of the session: the last write, tried once more if it had failed. Nothing when
    // all is kept.
    std::optional<Ending> finish(const sim::Services& services);

    // Log lines about the home since the last call.
    std::vector<std::string> takeNotes();

  private:
    std::optional<std::string> openFolder();
    void lock();
    void removeStaleTemporaries();
    std::optional<std::string> write(const std::string& text) const;
    std::string serialise(const sim::Services& services) const;
    void note(std::string line) { notes_.push_back(std::move(line)); }
    // This session writes nothing, for this reason (said now, and at the end).
    void readOnlyBecause(const std::string& why);
    void moveAside(const std::string& why);

    std::filesystem::path dir_;
    toolkit::UniqueFd folderFd_;  // Library/pen-desk, reached without following a link
    toolkit::UniqueFd lockFd_;
    bool readOnly_ = false;
    std::string readOnlyEnding_;  // what standard error says at the end of a read-only session
    // The state file's members as read, those the desk does not know included, so that a write
    // keeps them; none when there was no file (or a --fresh start).
    std::unique_ptr<nlohmann::ordered_json> kept_;
    bool fresh_ = false;
    bool failing_ = false;   // the last write failed
    std::string written_;    // the state as last read or written (fresh: the defaults)
    std::string attempted_;  // the state last tried, written or not
    std::vector<std::string> notes_;
};

}  // namespace desk
