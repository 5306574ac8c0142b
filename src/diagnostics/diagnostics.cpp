#include "diagnostics/diagnostics.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>

#include "core/state.h"
#include "hid/connection.h"
#include "platform/system.h"

namespace helper {

namespace {

constexpr std::string_view kLevelsPrefix = "USB · ";
constexpr std::string_view kLevelsSuffix = " levels";

struct Piece {
    std::string_view label;
    int64_t value;
};

// Each label already holds its separator; numbers go in plain decimal.
std::string joined(std::initializer_list<Piece> pieces) {
    std::string text;
    for (const Piece& piece : pieces) {
        text.append(piece.label);
        text.append(std::to_string(piece.value));
    }
    return text;
}

std::string fileContent() {
    std::string content = reportStatus() + "\n" + counters() + "\n" + penCounters() + "\n";
    const PenTrace& trace = state.penTrace;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i > 0) content.push_back('\n');
        content.append(trace.line(i));
    }
    return content;
}

}  // namespace

std::string counters() {
    return joined({{"HID ", state.rawReports},
                   {" · M2 ", state.relativeReports},
                   {" · M3 ", state.absoluteReports},
                   {" · Pen ", state.reports},
                   {" · Out ", state.posted},
                   {" · Reject ", state.rejectedReports},
                   {" · Fallback ", state.mouseFallbacks}});
}

std::string penCounters() {
    return joined({{"Down ", state.penDownCount},
                   {" · Up ", state.penUpCount},
                   {" · Low ", state.lowPressureCount},
                   {" · Gap ", state.penGapCount},
                   {" · Release ", state.centerReleaseCount},
                   {" · Drag ", state.penDragCount},
                   {" · End ", state.finalDragCount},
                   {" · Native ", state.nativeDuringPen},
                   {" · Block ", state.nativeBlocked},
                   {" · Edges ", state.nativeBlockedEdges}});
}

std::string reportStatus() {
    if (!state.activeDevice) return std::string(kWaitingText);
    return std::string(kLevelsPrefix) + std::to_string(state.activeMax + 1) +
           std::string(kLevelsSuffix);
}

void saveDiagnostics() {
    std::filesystem::path target = platform::documentsDirectory() / kDiagnosticsFileName;
    if (std::optional<std::string> error = platform::writeFileAtomically(target, fileContent())) {
        platform::systemLog(*error);
        return;
    }
    platform::workspaceActivateFileViewerSelecting({target});
}

}  // namespace helper
