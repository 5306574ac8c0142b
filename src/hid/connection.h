// The device connection: finds the drawing device, follows its arrival and removal, reads its
// pressure range and routes each input report; starts and stops everything else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hid/active_device.h"
#include "platform/hid.h"

namespace helper {

struct Filter;
struct MouseAssist;
struct Pen;
struct Settings;

// The statuses the connection sends: no device is active, or the active one has no pen pressure
// the helper can use.
inline constexpr std::string_view kWaitingText = "等待 Quillon / Waiting for Quillon";
inline constexpr std::string_view kPenUnavailableText = "未检测到压感笔 / Pen unavailable";

// The pressure ranges the device comes in (10, 12, 13 and 14 bits); any other range means the
// device is in a mode the helper does not know. The range starts at 0.
inline constexpr std::array<int64_t, 4> kSupportedPressureMaxima = {1023, 4095, 8191, 16383};

// What a status text goes to.
using StatusCallback = std::function<void(std::string_view)>;

struct Connection {
    Connection(Pen& pen, Filter& filter, MouseAssist& assist, const Settings& settings)
        : pen(pen), filter(filter), assist(assist), settings(settings) {}

    // What it starts, stops and hands reports to, and what it reads: pen isolation.
    Pen& pen;
    Filter& filter;
    MouseAssist& assist;
    const Settings& settings;

    platform::HIDManagerRef mgr;
    ActiveDevice device;
    StatusCallback onStatus;
    int64_t rawReports = 0;
    // Every report refused: a bad result, or a pen or mouse report that did not decode.
    int64_t rejectedReports = 0;
};

// Where the connection's status texts go from now on (the shell's status line).
void setStatusCallback(Connection& connection, StatusCallback callback);

// The connection is open: started and not stopped since.
bool isRunning(const Connection& connection);

// None on success and when already running; otherwise the error text.
std::optional<std::string> penStart(Connection& connection);
// Safe when nothing runs. Writes no log line and sends no status.
void penStop(Connection& connection);

// The logical maximum of the device's pen-pressure element in the report with that ID, when it
// is one the helper supports.
std::optional<int64_t> pressureMaximum(const platform::HIDDevice& device, uint8_t reportID);

}  // namespace helper
