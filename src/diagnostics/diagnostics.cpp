/*
 * Turns the state of a Process into text: the device status, two lines of counters and, for
 * saving, the pen trace below them. Both counter lines come from one walk over the counter table.
 * Saving builds the whole content in memory, writes it, and shows the file only if the write
 * succeeded.
 */
#include "diagnostics/diagnostics.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/process.h"
#include "hid/connection.h"
#include "platform/system.h"

namespace helper {

namespace {

constexpr std::string_view kLevelsPrefix = "USB · ";
constexpr std::string_view kLevelsSuffix = " levels";
constexpr std::string_view kSeparator = " · ";

std::string fileContent(const Process& process) {
    std::string content =
        reportStatus(process) + "\n" + counters(process) + "\n" + penCounters(process) + "\n";
    const PenTrace& trace = process.penTrace;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // The break goes between trace lines, so the last one ends the file without a newline.
        // Reading a line here also renders it if its text was deferred.
        if (i > 0) content.push_back('\n');
        content.append(trace.line(i));
    }
    return content;
}

}  // namespace

std::string counterLine(CounterLine line, const CounterValues& values) {
    std::string text;
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        // values[i] belongs to kCounters[i], so skipping by line must keep the shared index.
        if (kCounters[i].line != line) continue;
        if (!text.empty()) text.append(kSeparator);
        text.append(kCounters[i].label).append(" ").append(std::to_string(values[i]));
    }
    return text;
}

std::string counters(const Process& process) {
    return counterLine(CounterLine::Flow, counterValues(process));
}

std::string penCounters(const Process& process) {
    return counterLine(CounterLine::Pen, counterValues(process));
}

std::string reportStatus(const Process& process) {
    const ActiveDevice& device = process.connection.device;
    if (!hasActiveDevice(device)) return std::string(kWaitingText);
    // Levels count zero as well: a maximum of 1023 reads as 1024 levels.
    return std::string(kLevelsPrefix) + std::to_string(activeMax(device) + 1) +
           std::string(kLevelsSuffix);
}

void saveDiagnostics(const Process& process) {
    std::filesystem::path target = platform::documentsDirectory() / kDiagnosticsFileName;
    // A returned string means failure.
    if (std::optional<std::string> error =
            platform::writeFileAtomically(target, fileContent(process))) {
        platform::systemLog(*error);
        return;
    }
    platform::workspaceActivateFileViewerSelecting({target});
}

}  // namespace helper
