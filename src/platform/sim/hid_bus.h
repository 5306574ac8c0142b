// The HID bus: devices with their properties and report descriptors, and the HID managers that
// processes open on it.
#pragma once

namespace sim {

class Scheduler;
class Services;
class NativeInput;

class HIDBus {
public:
    HIDBus(Scheduler& scheduler, Services& services, NativeInput& native);
    ~HIDBus();

    void endProcess();
};

}  // namespace sim
