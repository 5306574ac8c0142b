// What each pointer and tablet event type says: which button it is about and what happens to
// that button. The helper and every backend read event types through this one table rather than
// each switching over the numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/events.h"

namespace platform {

enum class EventEdge : uint8_t {
    Press,      // the button goes down
    Release,    // the button comes up
    Drag,       // the pointer moves with the button held
    Move,       // the pointer moves with no button held
    Proximity,  // a tablet's pointer comes into range or leaves it, as the event's
                // kTabletProximityEventEnterProximity says
};

struct EventKind {
    EventType type;
    EventEdge edge;
    // The button pressed, released or dragged with; none for a move or proximity. The "other"
    // types stand for the middle button and every button above it (kMouseButtonCenter here);
    // their events say which in kMouseEventButtonNumber.
    std::optional<MouseButton> button;
    bool otherButtons;  // one of the "other" types
    bool tablet;        // a tablet event (pointer or proximity) rather than a mouse event
};

// Every pointer and tablet event type. A move has two types: the mouse's comes first.
inline constexpr EventKind kEventKinds[] = {
    {kEventLeftMouseDown, EventEdge::Press, kMouseButtonLeft, false, false},
    {kEventLeftMouseUp, EventEdge::Release, kMouseButtonLeft, false, false},
    {kEventLeftMouseDragged, EventEdge::Drag, kMouseButtonLeft, false, false},
    {kEventRightMouseDown, EventEdge::Press, kMouseButtonRight, false, false},
    {kEventRightMouseUp, EventEdge::Release, kMouseButtonRight, false, false},
    {kEventRightMouseDragged, EventEdge::Drag, kMouseButtonRight, false, false},
    {kEventOtherMouseDown, EventEdge::Press, kMouseButtonCenter, true, false},
    {kEventOtherMouseUp, EventEdge::Release, kMouseButtonCenter, true, false},
    {kEventOtherMouseDragged, EventEdge::Drag, kMouseButtonCenter, true, false},
    {kEventMouseMoved, EventEdge::Move, std::nullopt, false, false},
    {kEventTabletPointer, EventEdge::Move, std::nullopt, false, true},
    {kEventTabletProximity, EventEdge::Proximity, std::nullopt, false, true},
};

namespace detail {

// The table by type number, so that a lookup is one index: every type of the table is below
// kEventFieldLimit, as event masks need them to be.
inline constexpr std::size_t kEventKindSlots = kEventFieldLimit;

constexpr std::array<const EventKind*, kEventKindSlots> eventKindsByType() {
    std::array<const EventKind*, kEventKindSlots> slots{};
    for (const EventKind& kind : kEventKinds) slots[kind.type] = &kind;
    return slots;
}

inline constexpr std::array<const EventKind*, kEventKindSlots> kEventKindsByType =
    eventKindsByType();

}  // namespace detail

// The kind of a pointer or tablet event type; null for every other type (kEventNull, the tap's
// notices, types the system has and the table does not).
constexpr const EventKind* eventKind(EventType type) {
    return type < detail::kEventKindSlots ? detail::kEventKindsByType[type] : nullptr;
}

constexpr bool hasEdge(EventType type, EventEdge edge) {
    const EventKind* kind = eventKind(type);
    return kind != nullptr && kind->edge == edge;
}

// A mouse event of a button pressed, released or dragged, or a move.
constexpr bool isMouseEvent(EventType type) {
    const EventKind* kind = eventKind(type);
    return kind != nullptr && !kind->tablet;
}

// A button going down or coming up, the edges applications count clicks by.
constexpr bool isButtonEdge(EventType type) {
    return hasEdge(type, EventEdge::Press) || hasEdge(type, EventEdge::Release);
}

// One of the "other" types: its events say which button in kMouseEventButtonNumber.
constexpr bool isOtherButton(EventType type) {
    const EventKind* kind = eventKind(type);
    return kind != nullptr && kind->otherButtons;
}

// The left or right button that an event of this type is about, told by the type alone; none
// for the "other" types, a move, proximity and types outside the table.
constexpr std::optional<MouseButton> namedButton(EventType type) {
    const EventKind* kind = eventKind(type);
    if (kind == nullptr || kind->otherButtons) return std::nullopt;
    return kind->button;
}

// The button that an event of this type is about: the left or right one by its type, for the
// "other" types the number the event carries (`buttonNumber`, none when it carries none); none
// for a move, proximity and types outside the table.
constexpr std::optional<int64_t> eventButton(EventType type, std::optional<int64_t> buttonNumber) {
    if (!isOtherButton(type)) return namedButton(type);
    return buttonNumber;
}

// The mouse event type of that edge of that button: the left and right buttons' own types, the
// "other" types for the middle button and any above it; a move is kEventMouseMoved whatever the
// button. kEventNull for proximity, which no mouse event stands for.
constexpr EventType mouseEventType(EventEdge edge, MouseButton button) {
    const MouseButton named = button < kMouseButtonCenter ? button : kMouseButtonCenter;
    for (const EventKind& kind : kEventKinds) {
        if (kind.tablet || kind.edge != edge) continue;
        if (!kind.button || *kind.button == named) return kind.type;
    }
    return kEventNull;
}

}  // namespace platform
