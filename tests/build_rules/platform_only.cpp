// Builds with the helper's own settings: the platform layer and the helper's headers are all a
// helper file needs. Without this the refusals beside it could come from a broken probe.
#include "app/app_delegate.h"
#include "platform/app.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "platform/run_loop.h"
#include "platform/system.h"

int probePlatformOnly() {
    return 0;
}
