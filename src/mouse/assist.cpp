/*
 * Keeps the button state that the report side and the system side share, and posts the helper's
 * own mouse events. Buttons are held as bits, one set for each source of presses. A reset moves
 * mouseGeneration on, which is how delayed decisions find out that they are out of date;
 * mouseDeviceGone resets too, then puts back what pending presses still need.
 */
#include "mouse/assist.h"

#include <algorithm>
#include <utility>

#include "platform/event_kinds.h"
#include "platform/run_loop.h"

namespace helper {

namespace {

bool validButton(int64_t button) {
    return button >= 0 && button < kMouseButtonCount;
}

}  // namespace

// Indexes 0, 1 and 2 give 1, 2 and 4. Any other gives 0, so tests against the mask simply come out
// false.
uint8_t buttonMask(int64_t button) {
    if (!validButton(button)) return 0;
    return static_cast<uint8_t>(1u << button);
}

uint8_t without(uint8_t bits, uint8_t mask) {
    return static_cast<uint8_t>(bits & ~mask);
}

platform::EventType mouseKind(int64_t button, bool down) {
    return platform::mouseEventType(
        down ? platform::EventEdge::Press : platform::EventEdge::Release,
        static_cast<platform::MouseButton>(button));
}

// A new event made without a source carries the current pointer position.
Point pointerLocation() {
    platform::EventRef event = platform::eventCreate(nullptr);
    if (!event) return {0, 0};
    return platform::eventGetLocation(*event);
}

// A button never pressed by the helper has a count of 0, which is raised to 1.
int64_t buttonClickState(const MouseAssist& assist, int64_t button) {
    if (!validButton(button)) return 1;
    return std::max<int64_t>(1, assist.clickCounts[static_cast<std::size_t>(button)]);
}

bool fallbackHeld(const MouseAssist& assist, int64_t button) {
    return (assist.syntheticButtons & buttonMask(button)) != 0;
}

bool fallbackHeldFor(const MouseAssist& assist, int64_t button, double made) {
    if (fallbackHeld(assist, button)) return true;
    return (assist.heldWhenDeviceWent & buttonMask(button)) != 0 && made <= assist.deviceWentAt;
}

bool systemHolds(const MouseAssist& assist, int64_t button) {
    return (assist.systemButtonsHeld & buttonMask(button)) != 0;
}

void plainMouse(MouseAssist& assist, platform::EventType type, int64_t button, Point location,
                int64_t clickState) {
    platform::EventRef event = platform::eventCreateMouseEvent(
        eventSource(assist.outlet), type, location, static_cast<platform::MouseButton>(button));
    if (!event) return;
    if (clickState > 0)
        platform::eventSetIntegerField(*event, platform::kMouseEventClickState, clickState);
    post(assist.outlet, event);
}

void voidEarlierReleases(MouseAssist& assist, int64_t button) {
    std::erase_if(assist.nativeEdges,
                  [button](const MouseEdge& edge) { return edge.button == button && !edge.down; });
}

void resetMouseAssist(MouseAssist& assist) {
    ++assist.mouseGeneration;
    assist.goneDeviceGeneration = kNoGeneration;
    assist.heldWhenDeviceWent = 0;
    Point location = pointerLocation();
    // The releases are posted while syntheticButtons still says which buttons are down; clearing
    // it first would leave them pressed for applications.
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        if ((assist.syntheticButtons & buttonMask(button)) == 0) continue;
        plainMouse(assist, mouseKind(button, false), button, location,
                   buttonClickState(assist, button));
    }
    assist.relativeButtons = 0;
    assist.absoluteButtons = 0;
    assist.syntheticButtons = 0;
    assist.nativeEdges.clear();
}

void mouseDeviceGone(MouseAssist& assist) {
    // These are saved first because the reset overwrites them. With generation 4, the reset moves
    // on to 5 and goneDeviceGeneration becomes 4: a waiting press stamped 4 is still decided, a
    // release stamped 4 is dropped.
    const int64_t generation = assist.mouseGeneration;
    const uint8_t held = assist.syntheticButtons;
    std::vector<MouseEdge> seen = std::move(assist.nativeEdges);
    resetMouseAssist(assist);
    assist.goneDeviceGeneration = generation;
    assist.nativeEdges = std::move(seen);
    assist.heldWhenDeviceWent = held;
    assist.deviceWentAt = platform::systemUptime();
}

}  // namespace helper
