#include "app/main.h"

#include <memory>

#include "app/app_delegate.h"
#include "core/state.h"
#include "platform/app.h"

namespace helper {

int helperMain(int /*argc*/, char** /*argv*/) {
    state.app = &platform::sharedApplication();
    // The application holds its delegate weakly; this is what keeps it alive.
    state.delegate = std::make_shared<AppDelegate>();
    platform::applicationSetDelegate(*state.app, state.delegate);
    platform::applicationSetActivationPolicy(*state.app, platform::ActivationPolicy::Accessory);
    platform::applicationRun(*state.app);
    return 0;
}

}  // namespace helper
