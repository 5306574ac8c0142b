/*
 * Connects the application and its delegate to the process's shell, then gives the calling thread
 * to the run loop until that ends.
 */
#include "app/main.h"

#include <memory>

#include "app/app_delegate.h"
#include "core/process.h"
#include "platform/app.h"

namespace helper {

int helperMain(Process& process, int /*argc*/, char** /*argv*/) {
    Shell& shell = process.shell;
    shell.app = &platform::sharedApplication();
    shell.delegate = std::make_shared<AppDelegate>(process);
    // Set before the run loop starts, so the delegate hears of the launch.
    platform::applicationSetDelegate(*shell.app, shell.delegate);
    platform::applicationSetActivationPolicy(*shell.app, platform::ActivationPolicy::Accessory);
    platform::applicationRun(*shell.app);
    return 0;
}

}  // namespace helper
