// The soak's checks of the pen's own events as applications received them: each button's downs
// and ups alternate, drags only while it is down, moves only while none is, and the pen makes
// no event of another button nor a tablet event with a mouse subtype. Each broken property is
// named by the button it broke.
#include "soak/invariants.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/event_outlet.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "sim/event_system.h"

namespace {

constexpr platform::Rect kDisplay{{0, 0}, 1440, 900};

// One of the helper's pen events, as its own events reach applications.
sim::ReceivedEvent penEvent(platform::EventType type) {
    sim::EventData e;
    e.type = type;
    e.location = {100, 100};
    e.setInteger(platform::kEventSourceUserData, helper::MAGIC);
    e.setInteger(platform::kMouseEventSubtype, platform::kEventMouseSubtypeTabletPoint);
    e.setDouble(platform::kMouseEventPressure, 0.5);
    return sim::ReceivedEvent(0, false, e);
}

std::optional<std::string> violationOf(const std::vector<platform::EventType>& types) {
    std::vector<sim::ReceivedEvent> events;
    for (platform::EventType type : types) events.push_back(penEvent(type));
    soak::Invariants checks;
    checks.take(events, kDisplay);
    return checks.violation();
}

TEST(SoakInvariants, ThePensEventsAreFollowedButtonByButton) {
    using namespace platform;
    struct Case {
        std::vector<EventType> types;
        std::optional<std::string> violation;
    };
    const Case cases[] = {
        {{kEventMouseMoved, kEventLeftMouseDown, kEventLeftMouseDragged, kEventRightMouseDown,
          kEventRightMouseDragged, kEventRightMouseUp, kEventLeftMouseUp, kEventMouseMoved},
         std::nullopt},
        {{kEventLeftMouseDown, kEventLeftMouseDown}, "pen left down twice"},
        {{kEventRightMouseDown, kEventRightMouseDown}, "pen right down twice"},
        {{kEventLeftMouseUp}, "pen left up without a down"},
        {{kEventLeftMouseDown, kEventRightMouseUp}, "pen right up without a down"},
        {{kEventLeftMouseDragged}, "pen left dragged without a down"},
        {{kEventLeftMouseDown, kEventRightMouseDragged}, "pen right dragged without a down"},
        {{kEventRightMouseDown, kEventMouseMoved}, "pen moved while a button is down"},
        {{kEventOtherMouseDown}, "a pen event of type 25"},
        {{kEventOtherMouseDragged}, "a pen event of type 27"},
        {{kEventTabletPointer}, "a pen event of type 23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.violation.value_or("sound"));
        EXPECT_EQ(violationOf(c.types), c.violation);
    }
}

}  // namespace
