#include "observer.h"

#include <vector>

#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/services.h"
#include "state.h"

namespace desk {

void Observer::look(DeskState& state) {
    for (const sim::ReceivedEvent& e : state.desktop.events().takeReceived()) state.received(e);
    takeLogs(state);
    takeStatus(state);
}

void Observer::takeLogs(DeskState& state) {
    const sim::Services& services = state.desktop.services();
    const auto& chunks = services.standardErrorChunks();
    for (; stderrChunks_ < chunks.size(); ++stderrChunks_) {
        stderrPartial_ += chunks[stderrChunks_].bytes;
        std::size_t end;
        while ((end = stderrPartial_.find('\n')) != std::string::npos) {
            state.note(stderrPartial_.substr(0, end));
            stderrPartial_.erase(0, end + 1);
        }
    }
    const auto& syslog = services.systemLog();
    for (; syslogLines_ < syslog.size(); ++syslogLines_) {
        state.note("syslog  " + syslog[syslogLines_].text);
    }
    const auto& urls = services.openedURLs();
    for (; openedURLs_ < urls.size(); ++openedURLs_) state.note("opens   " + urls[openedURLs_].url);
    const auto& shown = services.fileViewerSelections();
    for (; revealed_ < shown.size(); ++revealed_) {
        std::string files;
        for (const auto& path : shown[revealed_].files) files += " " + path.string();
        state.note("shows  " + files);
    }
}

void Observer::takeStatus(DeskState& state) {
    std::vector<platform::StatusItemRef> items = state.desktop.apps().statusItems();
    if (items.empty() || !items.front()->menu || items.front()->menu->items.empty()) return;
    const std::string& status = items.front()->menu->items.front()->title;
    if (status == lastStatus_) return;
    lastStatus_ = status;
    state.note("status  " + status);
}

}  // namespace desk
