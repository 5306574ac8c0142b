// The application model: the process's application object, the status bar, menus.
#pragma once

namespace sim {

class Scheduler;
class Services;

class AppModel {
public:
    AppModel(Scheduler& scheduler, Services& services);
    ~AppModel();

    void endProcess();
};

}  // namespace sim
