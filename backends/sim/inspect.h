// What hosts and tests ask of the system's objects that the helper never does: the same handles
// as the platform functions take, read and changed the way the real system's functions of these
// names would. A real backend does not write these.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "platform/run_loop.h"

namespace sim {

platform::EventType eventGetType(const platform::Event& event);
void eventSetLocation(platform::Event& event, platform::Point location);
// A field never written reads 0.
double eventGetDoubleField(const platform::Event& event, platform::EventField field);
bool eventTapIsEnabled(const platform::EventTap& tap);

// None until a device has ever matched; then a copy of the current set (possibly empty).
std::optional<std::vector<platform::HIDDeviceRef>> hidManagerCopyDevices(
    platform::HIDManager& manager);

std::string menuItemTitle(const platform::MenuItem& item);

// The timer stops for good and the run loop lets it go.
void timerInvalidate(platform::Timer& timer);

}  // namespace sim
