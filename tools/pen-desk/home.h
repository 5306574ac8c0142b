// The simulated user's home: where the helper saves its diagnostics (Documents/) and where the
// desk keeps what the real system would keep for that user from one session to the next (the
// user defaults, such as the light-pressure floor, and the login item).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sim {
class Services;
}

namespace desk {

// $XDG_STATE_HOME/pen-desk, or ~/.local/state/pen-desk; empty when there is neither.
std::filesystem::path defaultHome();

class Home {
  public:
    explicit Home(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    // Where the system's state for this user is kept, inside the home.
    std::filesystem::path stateFile() const;

    // Creates the home and its Documents folder if they are missing; a message when it cannot.
    std::optional<std::string> create() const;
    // Puts what earlier sessions kept into the services. A missing file is a first session; a
    // message when there is one that cannot be read.
    std::optional<std::string> restore(sim::Services& services);
    // Writes the state down when it changed since the last write; a message when that fails.
    std::optional<std::string> keep(const sim::Services& services);

  private:
    std::filesystem::path dir_;
    std::string written_;  // as last read or written
};

}  // namespace desk
