// The system's own handling of the device's input: it turns pen reports into tablet events and
// mouse reports into ordinary pointer events, independently of the helper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Scheduler;
class EventSystem;
struct ReportDescriptor;

class NativeInput {
public:
    NativeInput(Scheduler& scheduler, EventSystem& events);
    ~NativeInput();

    // One input report as the device sent it (the report ID byte first for a device whose
    // descriptor numbers its reports), read with the device's parsed descriptor.
    void handleReport(const ReportDescriptor& descriptor, const uint8_t* bytes, std::size_t length);

    void endProcess();
};

}  // namespace sim
