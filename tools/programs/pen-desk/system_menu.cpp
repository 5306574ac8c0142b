/*
 * Runs the system menu, through which a user changes the simulated permissions, the pen's
 * connection and the system's input handling. Keys and mouse presses both end in choose, which
 * makes the change and writes a log note, leaving the menu open. An index into kChoices serves as
 * selection, screen row and digit key alike. Titles and ticks are read from the simulation when
 * asked for, so the menu keeps no copy that could go stale.
 */
#include "system_menu.h"

#include <algorithm>

#include "platform/events.h"
#include "platform/hid.h"
#include "sim/desktop.h"
#include "sim/native_input.h"
#include "sim/services.h"
#include "state.h"
#include "terminal.h"

namespace desk {

namespace {

enum class Choice {
    Accessibility,
    PostEvents,
    InputMonitoring,
    Device,
    NativeHandling,
    LosePress,
    LoseRelease,
};

// The order must match the digits in entryFor's titles, since the digit keys index this array: 4
// picks kChoices[3], Device. The key range follows the length of the array, but the "1-7" in the
// drawn heading is fixed text.
constexpr Choice kChoices[] = {
    Choice::Accessibility,  Choice::PostEvents, Choice::InputMonitoring, Choice::Device,
    Choice::NativeHandling, Choice::LosePress,  Choice::LoseRelease};
constexpr int kChoiceCount = static_cast<int>(sizeof kChoices / sizeof kChoices[0]);

// Drawing and mouse hits share these numbers. With seven entries the heading is on row 1, the
// entries on rows 2 to 8 and the bottom frame on row 9; the columns run from 0 to 51.
constexpr int kMenuTop = 1;
constexpr int kMenuLeft = 0;
constexpr int kMenuWidth = 52;
constexpr int kHeadingRows = 1;  // the frame's top line carries the heading

// An access type other than Granted counts as not granted, so choosing the entry then grants it.
bool inputMonitoringGranted(const sim::Services& services) {
    return services.inputMonitoring() == platform::HIDAccessType::Granted;
}

// The tick shows the present state. The two entries that lose an edge are single actions with no
// state to show, so they stay unticked.
SystemEntry entryFor(const DeskState& s, Choice choice) {
    const sim::Services& services = s.desktop.services();
    switch (choice) {
        case Choice::Accessibility:
            return {"1 Accessibility permission", services.accessibilityTrusted()};
        case Choice::PostEvents:
            return {"2 Posting events permission", services.postEventAllowed()};
        case Choice::InputMonitoring:
            return {"3 Input Monitoring permission", inputMonitoringGranted(services)};
        case Choice::Device:
            // Without the built-in pen there is nothing to unplug: the entry stays ticked and
            // choose ignores it.
            if (!s.source.pen) return {"4 Quillon plugged in (not with a recording)", true};
            return {"4 Quillon plugged in", s.source.pen->pluggedIn()};
        case Choice::NativeHandling:
            return {"5 The system's own pen and mouse handling", s.desktop.native().enabled()};
        case Choice::LosePress:
            return {"6 Lose the next left button press", false};
        case Choice::LoseRelease:
            return {"7 Lose the next left button release", false};
    }
    return {};
}

std::string onOff(bool on, const char* yes, const char* no) {
    return on ? yes : no;
}

// Access and answer are set together so that they agree; setting one alone would leave the other
// at its earlier value.
void grantInputMonitoring(sim::Services& services, bool grant) {
    services.setInputMonitoring(grant ? platform::HIDAccessType::Granted
                                      : platform::HIDAccessType::Denied);
    services.setInputMonitoringAnswer(grant);
}

// The notes for the switches read the state again after the change, so the log tells what
// resulted, not what was asked for.
void choose(DeskState& s, Choice choice) {
    sim::Services& services = s.desktop.services();
    sim::NativeInput& native = s.desktop.native();
    switch (choice) {
        case Choice::Accessibility:
            services.setAccessibilityTrusted(!services.accessibilityTrusted());
            s.note("system  accessibility " +
                   onOff(services.accessibilityTrusted(), "granted", "withdrawn"));
            return;
        case Choice::PostEvents:
            services.setPostEventAllowed(!services.postEventAllowed());
            s.note("system  posting events " +
                   onOff(services.postEventAllowed(), "granted", "withdrawn"));
            return;
        case Choice::InputMonitoring:
            grantInputMonitoring(services, !inputMonitoringGranted(services));
            s.note("system  input monitoring " +
                   onOff(inputMonitoringGranted(services), "granted", "withdrawn"));
            return;
        case Choice::Device:
            // Leaves without a note, as nothing changed.
            if (!s.source.pen) return;
            if (s.source.pen->pluggedIn()) {
                s.source.pen->unplug();
            } else {
                s.source.pen->plugIn();
            }
            s.note("system  Quillon " +
                   onOff(s.source.pen->pluggedIn(), "plugged in", "unplugged"));
            return;
        case Choice::NativeHandling:
            native.setEnabled(!native.enabled());
            s.note("system  the system's own pen and mouse handling " +
                   onOff(native.enabled(), "on", "off"));
            return;
        case Choice::LosePress:
            // The flag tells a press (true) from a release (false), and the 1 is the single edge
            // that the note announces.
            native.dropEdges(platform::kMouseButtonLeft, true, 1);
            s.note("system  the system will lose the next left button press");
            return;
        case Choice::LoseRelease:
            native.dropEdges(platform::kMouseButtonLeft, false, 1);
            s.note("system  the system will lose the next left button release");
            return;
    }
}

// Gives the entry's index, or -1 on the frame, the heading or outside. Row 5 gives 5 - 1 - 1 = 3,
// Device; columns 0 and 51 are the frame.
int entryAt(int col, int row) {
    if (col <= kMenuLeft || col >= kMenuLeft + kMenuWidth - 1) return -1;
    int index = row - kMenuTop - kHeadingRows;
    return index >= 0 && index < kChoiceCount ? index : -1;
}

// Unlike entryAt, this counts the frame and heading as part of the menu, so that a press there
// does not close it.
bool inside(int col, int row) {
    return col >= kMenuLeft && col < kMenuLeft + kMenuWidth && row >= kMenuTop &&
           row < kMenuTop + kChoiceCount + 2;
}

}  // namespace

std::vector<SystemEntry> systemEntries(const DeskState& state) {
    std::vector<SystemEntry> entries;
    for (Choice choice : kChoices) entries.push_back(entryFor(state, choice));
    return entries;
}

void openSystemMenu(DeskState& s) {
    // This comes before the menu opens, so that the pen is not left on the surface while input
    // goes to the menu.
    if (s.source.pen) s.source.pen->leave(s.now());  // the hand goes to the menu
    s.menu.close();
    s.systemOpen = true;
    s.systemSelected = 0;
}

void systemMenuKey(DeskState& s, const Input& in) {
    switch (in.key) {
        case Key::Up:
            // Adding the count first keeps the remainder from going negative: from entry 0, (0 + 7
            // - 1) % 7 wraps to 6.
            s.systemSelected = (s.systemSelected + kChoiceCount - 1) % kChoiceCount;
            return;
        case Key::Down:
            s.systemSelected = (s.systemSelected + 1) % kChoiceCount;
            return;
        case Key::Enter:
            choose(s, kChoices[s.systemSelected]);
            return;
        case Key::Escape:
        case Key::F10:
            s.systemOpen = false;
            return;
        case Key::Char:
            // With seven entries this takes 1 to 7; an 8 falls through and does nothing.
            if (in.ch >= U'1' && in.ch < U'1' + kChoiceCount) {
                s.systemSelected = static_cast<int>(in.ch - U'1');
                choose(s, kChoices[s.systemSelected]);
            } else if (in.ch == U' ') {
                choose(s, kChoices[s.systemSelected]);
            } else if (in.ch == U'S') {
                s.systemOpen = false;
            }
            return;
        // The keys without a use are listed instead of a default, so a compiler that checks enum
        // switches can point out a new key.
        case Key::Left:
        case Key::Right:
        case Key::Tab:
        case Key::Backspace:
        case Key::Paste:
        case Key::PageUp:
        case Key::PageDown:
        case Key::Home:
        case Key::End:
        case Key::Redraw:
        case Key::Other:
            return;
    }
}

void systemMenuMouse(DeskState& s, const MouseInput& m) {
    int at = entryAt(m.col, m.row);
    if (m.action == MouseAction::Motion) {
        // Off the entries the last selection stays, so Enter still has a valid index.
        if (at >= 0) s.systemSelected = at;
        return;
    }
    if (m.action != MouseAction::Press) return;
    // A press outside closes the menu and changes no entry.
    if (!inside(m.col, m.row)) {
        s.systemOpen = false;
        return;
    }
    if (at < 0) return;
    s.systemSelected = at;
    choose(s, kChoices[at]);
}

// Must cover the same cells as drawSystemMenu: the entries plus a frame row above and below.
term::Box systemMenuBox() {
    return {kMenuTop, kMenuLeft, kChoiceCount + 2, kMenuWidth};
}

void drawSystemMenu(const DeskState& s) {
    int height = kChoiceCount + 2;
    // Blanks the area first, so that what was drawn there does not show between the titles.
    for (int r = 0; r < height; ++r) term::fill(kMenuTop + r, kMenuLeft, kMenuWidth, L' ');
    term::frame(kMenuTop, kMenuLeft, height, kMenuWidth);
    term::put(kMenuTop, kMenuLeft + 2, " system · 1-7 or Enter change · Esc close ",
              kMenuWidth - 4);
    std::vector<SystemEntry> entries = systemEntries(s);
    int inner = kMenuWidth - 2;
    for (int i = 0; i < kChoiceCount; ++i) {
        int row = kMenuTop + kHeadingRows + i;
        attr_t attr = i == s.systemSelected ? A_REVERSE : A_NORMAL;
        // Filling with the row's attribute carries the highlight across the full inner width, not
        // just under the text.
        term::fill(row, kMenuLeft + 1, inner, L' ', attr);
        if (entries[static_cast<std::size_t>(i)].checked) {
            term::put(row, kMenuLeft + 1, L"✓", 1, attr);
        }
        // The title starts two cells after the tick's column, so its limit is two less than the
        // inner width: 48 cells, columns 3 to 50, short of the right frame.
        term::put(row, kMenuLeft + 3, entries[static_cast<std::size_t>(i)].title, inner - 2, attr);
    }
}

}  // namespace desk
