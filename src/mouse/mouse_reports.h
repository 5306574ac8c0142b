// Mouse assist, the report side: decodes the device's mouse reports, follows their buttons per
// report source, decides each button edge a little later against what the system produced
// natively, and posts a fallback click or drag of the helper's own where the system did not.
#pragma once

#include <cstdint>
#include <optional>

#include "core/types.h"
#include "mouse/assist.h"

namespace helper {

inline constexpr uint8_t kRelativeMouseReportID = 2;
inline constexpr uint8_t kAbsoluteMouseReportID = 3;

// Report bits above the middle button's are not buttons of this device.
inline constexpr uint8_t kMouseButtonBits = 0x07;

// An edge is decided this long after its report: time for the system's own event to arrive.
inline constexpr double kMouseSettleDelay = 0.03;  // seconds
// When the wait ends without the system's edge, it is looked for once more this much later: one
// step of the clock, past the instant the wait ended at (see settleMouseEdge).
inline constexpr double kDecisionStep = 1e-9;  // seconds
// A native edge this close to the report's time (inclusive) is the system's version of it.
inline constexpr double kNativeEdgeMatchWindow = 0.04;  // seconds
// Fallback presses of one button closer than this in time and in distance (the X and Y
// differences added) count as a double or triple click.
inline constexpr double kMultiClickInterval = 0.5;  // seconds
inline constexpr double kMultiClickDistance = 8.0;  // points
inline constexpr int64_t kMaxClickCount = 3;

// One decoded mouse report.
struct MouseReport {
    uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle; never above 7
    int64_t x = 0;        // relative: movement -128..127; absolute: 0..65535
    int64_t y = 0;
    bool relative = false;  // report 2; report 3 is absolute
};

// Report 2 (4 payload bytes) or 3 (5 payload bytes), with or without the report ID byte in
// front. Reads no byte beyond `length`.
std::optional<MouseReport> decodeMouse(const uint8_t* bytes, int64_t length, uint8_t reportID);

// One mouse report of the active device, received by the system at `timestamp` (seconds of
// uptime): its edges are matched against the system's own by the times the system gave both.
// False when it was refused (the caller counts the refusal).
bool handleMouseReport(MouseAssist& assist, const uint8_t* bytes, int64_t length, uint8_t reportID,
                       double timestamp);

// The deferred decision on one edge; only handleMouseReport schedules it. When the wait ends
// the system's edge is looked for; if it has not been seen, the decision itself is taken one
// step of the clock later (decideMouseEdge): whatever the system put into the stream up to the
// instant the wait ended has passed the observer by then, in whichever order the two came.
void settleMouseEdge(MouseAssist& assist, int64_t generation, int64_t button, bool down,
                     uint8_t mask, double time, Point location);
// The decision: nothing when the system delivered the edge itself, else the fallback.
void decideMouseEdge(MouseAssist& assist, int64_t generation, int64_t button, bool down,
                     uint8_t mask, double time, Point location);

}  // namespace helper
