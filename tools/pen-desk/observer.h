// What the desktop did since the last look, into the desk's panels: the events applications
// received, the helper's standard-error lines, the system log, the URLs and files the helper
// had the system open or show, and changes of the menu's status line.
#pragma once

#include <cstddef>
#include <string>

namespace desk {

struct DeskState;

class Observer {
  public:
    void look(DeskState& state);

  private:
    void takeLogs(DeskState& state);
    void takeStatus(DeskState& state);

    std::size_t stderrChunks_ = 0;
    std::string stderrPartial_;
    std::size_t syslogLines_ = 0;
    std::size_t openedURLs_ = 0;
    std::size_t revealed_ = 0;
    std::string lastStatus_;
};

}  // namespace desk
