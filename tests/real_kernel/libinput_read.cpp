// rk-libinput-read: what libinput delivers to a compositor on seat0, one JSON object a line.
//
//   rk-libinput-read
//
// Opens every input device of the seat as a compositor does (udev), and writes each device
// added or removed, each tablet and pointer event and libinput's own log lines to standard
// output, flushed line by line, until SIGTERM or SIGINT. {"ev":"ready"} follows the devices there
// at the start, so a reader waiting for it knows that libinput listens before anything is played.
// Event times are libinput's ("t", microseconds on CLOCK_MONOTONIC, the time the kernel stamped
// the event frame with); "now" is CLOCK_MONOTONIC when libinput handed the event over.

#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

// Converts to whole microseconds, the unit of libinput's own event times, so the two can be
// subtracted. The seconds are widened to 64 bits before the multiplication; 12 s and 345678999 ns
// give 12345678, with the last 999 ns dropped.
std::int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

// Every line of output goes through here. nlohmann::json keeps object keys sorted, so the fields
// come out alphabetically and not in the order the callers write them.
void emit(const json& line) {
    std::fputs(line.dump().c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output is fully buffered when it is a pipe; without the flush a waiting reader
    // would see nothing until the buffer filled or the program ended.
    std::fflush(stdout);
}

// libinput expects a descriptor or a negative errno, not a bare -1, so it can report why a device
// would not open. The descriptor then belongs to libinput, which gives it back through
// closeRestricted.
int openRestricted(const char* path, int flags, void*) {
    int fd = open(path, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

void closeRestricted(int fd, void*) {
    close(fd);
}

// Static storage keeps this table alive for as long as the context calls through it.
const libinput_interface kInterface = {openRestricted, closeRestricted};

// libinput's messages bring their own line feed, which is stripped so that it doesn't end up
// inside the JSON text. A message longer than 1023 bytes is cut.
void logHandler(libinput*, libinput_log_priority priority, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    emit({{"ev", "log"}, {"priority", static_cast<int>(priority)}, {"text", line}});
}

// Serves both arrival and removal. The device and its strings are borrowed from the event; json
// copies the strings, so the result may outlive the event.
json deviceLine(const char* kind, libinput_device* device) {
    json caps = json::array();
    const std::pair<libinput_device_capability, const char*> names[] = {
        {LIBINPUT_DEVICE_CAP_KEYBOARD, "keyboard"}, {LIBINPUT_DEVICE_CAP_POINTER, "pointer"},
        {LIBINPUT_DEVICE_CAP_TOUCH, "touch"},       {LIBINPUT_DEVICE_CAP_TABLET_TOOL, "tablet"},
        {LIBINPUT_DEVICE_CAP_TABLET_PAD, "pad"},    {LIBINPUT_DEVICE_CAP_GESTURE, "gesture"},
        {LIBINPUT_DEVICE_CAP_SWITCH, "switch"}};
    for (auto [cap, name] : names) {
        if (libinput_device_has_capability(device, cap)) caps.push_back(name);
    }
    // A braced list becomes a JSON object only because each element is a pair starting with a
    // string; an element of another shape would turn the whole into an array.
    return {{"ev", kind},
            {"dev", libinput_device_get_sysname(device)},
            {"name", libinput_device_get_name(device)},
            {"vendor", libinput_device_get_id_vendor(device)},
            {"product", libinput_device_get_id_product(device)},
            {"caps", caps}};
}

// Holds the fields common to all tablet tool events; report adds those of a single type. The axes
// are read whether or not this event changed them. "now" minus "t" is the delivery delay: 5000400
// against 5000000 means 400 microseconds.
json tabletLine(const char* kind, libinput_event* event) {
    auto* tool = libinput_event_get_tablet_tool_event(event);
    json line = {{"ev", kind},
                 {"dev", libinput_device_get_sysname(libinput_event_get_device(event))},
                 {"t", libinput_event_tablet_tool_get_time_usec(tool)},
                 {"now", monotonicMicros()},
                 {"x", libinput_event_tablet_tool_get_x(tool)},
                 {"y", libinput_event_tablet_tool_get_y(tool)},
                 {"pressure", libinput_event_tablet_tool_get_pressure(tool)},
                 {"tiltX", libinput_event_tablet_tool_get_tilt_x(tool)},
                 {"tiltY", libinput_event_tablet_tool_get_tilt_y(tool)}};
    return line;
}

// Carries timing and device only, no movement or position.
json pointerLine(const char* kind, libinput_event* event) {
    auto* pointer = libinput_event_get_pointer_event(event);
    return {{"ev", kind},
            {"dev", libinput_device_get_sysname(libinput_event_get_device(event))},
            {"t", libinput_event_pointer_get_time_usec(pointer)},
            {"now", monotonicMicros()}};
}

// Only borrows the event, which drain destroys afterwards. A type without a case here leaves no
// trace in the output.
void report(libinput_event* event) {
    switch (libinput_event_get_type(event)) {
        case LIBINPUT_EVENT_DEVICE_ADDED:
            emit(deviceLine("added", libinput_event_get_device(event)));
            break;
        case LIBINPUT_EVENT_DEVICE_REMOVED:
            emit(deviceLine("removed", libinput_event_get_device(event)));
            break;
        case LIBINPUT_EVENT_TABLET_TOOL_PROXIMITY: {
            json line = tabletLine("proximity", event);
            line["in"] = libinput_event_tablet_tool_get_proximity_state(
                             libinput_event_get_tablet_tool_event(event)) ==
                         LIBINPUT_TABLET_TOOL_PROXIMITY_STATE_IN;
            emit(line);
            break;
        }
        case LIBINPUT_EVENT_TABLET_TOOL_TIP: {
            json line = tabletLine("tip", event);
            line["down"] =
                libinput_event_tablet_tool_get_tip_state(
                    libinput_event_get_tablet_tool_event(event)) == LIBINPUT_TABLET_TOOL_TIP_DOWN;
            emit(line);
            break;
        }
        case LIBINPUT_EVENT_TABLET_TOOL_AXIS:
            emit(tabletLine("axis", event));
            break;
        case LIBINPUT_EVENT_TABLET_TOOL_BUTTON: {
            auto* tool = libinput_event_get_tablet_tool_event(event);
            json line = tabletLine("button", event);
            line["button"] = libinput_event_tablet_tool_get_button(tool);
            line["pressed"] =
                libinput_event_tablet_tool_get_button_state(tool) == LIBINPUT_BUTTON_STATE_PRESSED;
            emit(line);
            break;
        }
        case LIBINPUT_EVENT_POINTER_MOTION:
            emit(pointerLine("motion", event));
            break;
        case LIBINPUT_EVENT_POINTER_MOTION_ABSOLUTE:
            emit(pointerLine("motion-absolute", event));
            break;
        case LIBINPUT_EVENT_POINTER_BUTTON: {
            auto* pointer = libinput_event_get_pointer_event(event);
            json line = pointerLine("pointer-button", event);
            line["button"] = libinput_event_pointer_get_button(pointer);
            line["pressed"] =
                libinput_event_pointer_get_button_state(pointer) == LIBINPUT_BUTTON_STATE_PRESSED;
            emit(line);
            break;
        }
        // Wheel scrolling only; finger and continuous scrolling have event types of their own and
        // end in the default case.
        case LIBINPUT_EVENT_POINTER_SCROLL_WHEEL:
            emit(pointerLine("scroll", event));
            break;
        default:
            break;  // keys, touch, gestures and the legacy axis event say nothing about the pen
    }
}

// Dispatch reads the devices and fills libinput's queue, and the loop then empties it until it
// yields null. Without the dispatch, new input would never reach the queue.
void drain(libinput* li) {
    libinput_dispatch(li);
    while (libinput_event* event = libinput_get_event(li)) {
        report(event);
        libinput_event_destroy(event);
    }
}

}  // namespace

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked, the signals no longer kill the process but wait to be read from the signalfd. One
    // that arrives during startup stays pending and ends the loop at its first poll, after
    // "ready".
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signals = signalfd(-1, &stop, SFD_CLOEXEC);

    udev* udev = udev_new();
    libinput* li = udev ? libinput_udev_create_context(&kInterface, nullptr, udev) : nullptr;
    if (!li) {
        std::fprintf(stderr, "rk-libinput-read: no udev or libinput context\n");
        return 1;
    }
    // Handler and priority are set before the seat is assigned, so messages about opening the
    // devices are caught too; libinput's default priority would drop the informational ones.
    libinput_log_set_handler(li, logHandler);
    libinput_log_set_priority(li, LIBINPUT_LOG_PRIORITY_INFO);
    if (libinput_udev_assign_seat(li, "seat0") != 0) {
        std::fprintf(stderr, "rk-libinput-read: libinput could not take seat0\n");
        return 1;
    }
    // Assigning the seat has queued an "added" event for each device present; draining here puts
    // them ahead of "ready".
    drain(li);
    emit({{"ev", "ready"}, {"now", monotonicMicros()}});

    pollfd fds[2] = {{libinput_get_fd(li), POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        // Waits without a time limit; an interrupted poll is no reason to stop.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & POLLIN) drain(li);
    }
    // Picks up events that arrived together with the stop signal, since the loop leaves before
    // draining them.
    drain(li);
    libinput_unref(li);
    udev_unref(udev);
    return 0;
}
