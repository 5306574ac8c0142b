// System services of the simulated desktop: permissions, user defaults, the home folder and
// file writes, standard error, the system log, the workspace and the login-item service.
#pragma once

namespace sim {

class Scheduler;

class Services {
public:
    explicit Services(Scheduler& scheduler);
    ~Services();

    // Accessibility trust; whether the process may post events; input monitoring.
    bool accessibilityTrusted() const;
    bool postEventAllowed() const;
    bool inputMonitoringGranted() const;

    void endProcess();
};

}  // namespace sim
