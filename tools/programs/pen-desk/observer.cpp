/*
 * Turns what the simulated desktop did since the last look into notes for the desk's panels.
 * look() is the one entry: it hands this object to the transcript as its listener, then reads the
 * lists of opened URLs and shown files, then the menu's check mark. Two indexes and the last seen
 * mark carry over between looks, so nothing is noted twice.
 */
#include "observer.h"

#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/services.h"
#include "state.h"

namespace desk {

Observer::Observer(DeskState& state) : state_(state), transcript_(state.desktop) {}

void Observer::look() {
    transcript_.look(*this);
    takeOpened();
    watchIsolation();
}

// The helper says nothing when pen isolation is switched; its check mark in the menu does.
void Observer::watchIsolation() {
    std::vector<platform::StatusItemRef> items = state_.desktop.apps().statusItems();
    if (items.empty() || !items.front()->menu) return;
    for (const platform::MenuItemRef& entry : items.front()->menu->items) {
        if (entry->title != helper::text::penIsolation) continue;
        bool on = entry->state == platform::ControlState::On;
        // The first sight of the entry only records its state; a note needs an earlier value that
        // differs.
        if (isolation_ && *isolation_ != on) {
            state_.note(std::string("menu    pen isolation ") +
                        (on ? "on: the system's own pen events are held back during a stroke"
                            : "off: the system's own pen events reach applications"));
        }
        isolation_ = on;
        return;
    }
}

void Observer::log(double, std::string_view text) {
    state_.note(std::string(text));
}

void Observer::systemLog(double, std::string_view text) {
    state_.note("syslog  " + std::string(text));
}

void Observer::received(const sim::ReceivedEvent& event) {
    state_.received(event);
}

void Observer::status(double, std::string_view text) {
    state_.note("status  " + std::string(text));
}

void Observer::takeOpened() {
    const sim::Services& services = state_.desktop.services();
    const auto& urls = services.openedURLs();
    // With 2 URLs noted and 5 in the list, this notes entries 2, 3 and 4.
    for (; openedURLs_ < urls.size(); ++openedURLs_)
        state_.note("opens   " + urls[openedURLs_].url);
    const auto& shown = services.fileViewerSelections();
    for (; revealed_ < shown.size(); ++revealed_) {
        std::string files;
        // Each path brings its own leading space, so the label above needs none after it.
        for (const auto& path : shown[revealed_].files) files += " " + path.string();
        state_.note("shows  " + files);
    }
}

}  // namespace desk
