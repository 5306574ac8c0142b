// What the desktop did since the last look, into the desk's panels: through the shared
// transcript, the events applications received, the helper's standard-error lines, the system
// log and changes of the menu's status line; the URLs and files the helper had the system open
// or show; and pen isolation switched on or off in the menu.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "transcript/transcript.h"

namespace desk {

struct DeskState;

class Observer : private transcript::Listener {
  public:
    explicit Observer(DeskState& state);

    void look();

  private:
    void log(double time, std::string_view text) override;
    void systemLog(double time, std::string_view text) override;
    void received(const sim::ReceivedEvent& event) override;
    void status(double time, std::string_view text) override;
    void takeOpened();
    void watchIsolation();

    DeskState& state_;
    transcript::Transcript transcript_;
    std::size_t openedURLs_ = 0;
    std::size_t revealed_ = 0;
    std::optional<bool> isolation_;  // the menu's check mark as last seen
};

}  // namespace desk
