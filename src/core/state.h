// Every mutable variable of the helper process, in one record, so that any file can read them
// and a fresh process's state is one assignment away. Each variable has one owner that writes
// it; the comment before each group names the owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/trace.h"
#include "core/types.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "platform/run_loop.h"

namespace platform {
struct Application;
}

namespace helper {

class AppDelegate;

// The light-pressure floor of a fresh install, before the user picks one.
inline constexpr double kDefaultLightPressureFloor = 0.05;

// A generation of mouse assist that never was.
inline constexpr int64_t kNoGeneration = -1;

// The tip time of a pen that has not touched yet: far enough back that no tip counts as recent.
inline constexpr double kNoTipReportTime = -100.0;  // seconds of uptime

struct ProcessState {
    // Pen state machine (pen/state_machine).
    bool inProx = false;
    bool tipDown = false;
    bool barrelDown = false;
    Point lastPt{0, 0};
    double lastPenTime = 0;
    double lastPenPressure = 0;
    double lastPenTiltX = 0;
    double lastPenTiltY = 0;
    double lastTipReportTime = kNoTipReportTime;
    // Also written by the application shell and its menu.
    double lightPressureFloor = kDefaultLightPressureFloor;
    int64_t reports = 0;
    int64_t rejectedReports = 0;  // also counted by the device connection and mouse reports
    int64_t penDownCount = 0;
    int64_t penUpCount = 0;
    int64_t lowPressureCount = 0;
    int64_t penGapCount = 0;
    int64_t centerReleaseCount = 0;
    int64_t finalDragCount = 0;

    // Synthetic events (pen/events). `src` is empty until the first event is built; then it
    // holds the source, or null when the system refused one (events go without a source).
    std::optional<platform::EventSourceRef> src;
    int64_t penEventSequence = 1000;
    int64_t leftPenNumber = 0;   // cleared by resetPen
    int64_t rightPenNumber = 0;  // cleared by resetPen
    int64_t posted = 0;
    int64_t penDragCount = 0;

    // Device connection (hid/connection).
    platform::HIDManagerRef mgr;
    platform::HIDDeviceRef activeDevice;
    int64_t activePID = kProductWithMouse;
    int64_t activeMax = 0;
    bool noFilter = false;                           // flipped by the pen-isolation command
    std::function<void(std::string_view)> onStatus;  // set by the application shell
    int64_t rawReports = 0;

    // Native tablet filter (filter/filter); the handles are cleared by penStop.
    platform::EventTapRef filterTap;
    platform::RunLoopSourceRef filterSource;
    int64_t nativeBlocked = 0;
    int64_t nativeBlockedEdges = 0;
    // The system's pairs the filter broke open: by tablet device ID and button (left, right,
    // any other), the presses it dropped, so their drags and releases go too; and the tablet
    // device IDs whose proximity enter was dropped and whose exit has not come yet. Cleared when
    // the filter is installed: what passed while it was away is not its to follow.
    struct DroppedPress {
        int64_t tablet = 0;
        std::size_t button = 0;
        bool operator==(const DroppedPress&) const = default;
    };
    std::vector<DroppedPress> nativePressDropped;
    std::vector<int64_t> nativeEnterDropped;
    // The buttons whose mouse press from the system the filter dropped (it came while mouse
    // assist held its own press of the button), so their release goes too.
    uint8_t mousePressesDropped = 0;
    // Which of the system's tablets are the device (their proximity named its vendor and
    // product) and which are others, by tablet device ID; the latest few of each.
    std::vector<int64_t> deviceTablets;
    std::vector<int64_t> otherTablets;
    // The device's reports as the helper had them, by the time the system received each: the
    // stretches it had a device, the stretches of pen reports it refused, the last report it
    // had and whether that was a refused pen report. Only the last kSystemLagBound is kept.
    std::vector<TimeSpan> deviceSessions;
    std::vector<TimeSpan> refusedPenReports;
    double lastReportHad = kNoTipReportTime;
    bool lastPenReportRefused = false;
    // Presses dropped for reports not had yet, until the helper has them.
    std::vector<TrustedDrop> trustedDrops;

    // Mouse reports (mouse/mouse_reports); the button bits are zeroed by resetMouseAssist,
    // which also moves the generation on.
    uint8_t relativeButtons = 0;
    uint8_t absoluteButtons = 0;
    uint8_t syntheticButtons = 0;
    // Edge decisions that found no system edge when their wait ended and look once more.
    int64_t decisionsWaiting = 0;
    int64_t mouseGeneration = 0;
    // The generation the last removal of the device ended, whose press decisions still stand
    // (see mouseDeviceGone); kNoGeneration after any other reset.
    int64_t goneDeviceGeneration = kNoGeneration;
    // The buttons the helper held its own press of when the device last went, and when
    // (seconds of uptime); none after any other reset.
    uint8_t heldWhenDeviceWent = 0;
    double deviceWentAt = 0;
    std::array<double, 3> lastClickTime{0, 0, 0};
    std::array<Point, 3> lastClickPos{};
    std::array<int64_t, 3> clickCounts{0, 0, 0};
    int64_t relativeReports = 0;
    int64_t absoluteReports = 0;
    int64_t mouseFallbacks = 0;

    // Native mouse observer (mouse/observer); settled edges are taken out by mouse reports.
    std::vector<MouseEdge> nativeEdges;
    // The buttons whose press the observer saw the system deliver and whose release not yet;
    // kept across resets of mouse assist, since the system's buttons do not change with them.
    uint8_t systemButtonsHeld = 0;
    platform::EventTapRef observerTap;
    platform::RunLoopSourceRef observerSource;
    int64_t nativeDuringPen = 0;

    // Shared helpers (core/trace): only tracePen writes it.
    PenTrace penTrace;

    // Application shell (app/): set once by the entry point.
    platform::Application* app = nullptr;
    std::shared_ptr<AppDelegate> delegate;
};

// The one instance.
extern ProcessState state;

// Gives the helper a fresh process's state, as if it had just been started. Handles still held
// are released, as an ending process releases them.
void resetProcessState();

}  // namespace helper
