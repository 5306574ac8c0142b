/*
 * Carries what happened on the simulated desktop into the desk's log and event list. look passes
 * this object to the transcript as its receiver, and the callbacks forward events, log lines and
 * status text to the state. takeOpened runs afterwards, so opened URLs and shown files are noted
 * below them.
 */
#include "observer.h"

#include <string>

#include "sim/desktop.h"
#include "sim/services.h"
#include "state.h"

namespace desk {

Observer::Observer(DeskState& state) : state_(state), transcript_(state.desktop) {}

void Observer::look() {
    transcript_.look(*this);
    takeOpened();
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
    // The index outlives the call: with two URLs already noted and three listed, only the third is
    // logged.
    for (; openedURLs_ < urls.size(); ++openedURLs_)
        state_.note("opens   " + urls[openedURLs_].url);
    const auto& shown = services.fileViewerSelections();
    for (; revealed_ < shown.size(); ++revealed_) {
        std::string files;
        for (const auto& path : shown[revealed_].files) files += " " + path.string();
        state_.note("shows  " + files);
    }
}

}  // namespace desk
