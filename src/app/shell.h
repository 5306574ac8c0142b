// The application shell's own: set once by the entry point, for the whole process.
#pragma once

#include <memory>

namespace platform {
struct Application;
}

namespace helper {

class AppDelegate;

struct Shell {
    platform::Application* app = nullptr;
    // The application holds its delegate weakly; this is what keeps it alive.
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace helper
