// The helper's entry point, called by the host that owns the process.
#pragma once

#include <memory>

namespace platform {
struct Application;
}

namespace helper {

class AppDelegate;
struct Process;

// The application shell's own: set once by the entry point, for the whole process.
struct Shell {
    platform::Application* app = nullptr;
    // The application holds its delegate weakly; this is what keeps it alive.
    std::shared_ptr<AppDelegate> delegate;
};

// Runs the helper as an accessory application (no Dock icon, no window) until it terminates,
// with `process` as its state: a fresh Process for a fresh process, which the caller keeps for
// as long as the process lives. The arguments are ignored: the helper reads no command line.
// Returns 0.
int helperMain(Process& process, int argc, char** argv);

}  // namespace helper
