// Must not build: the helper talks to the system through the platform layer alone, so a
// backend's own header is out of its reach.
#include "sim/desktop.h"

int probeIncludesBackend() {
    return 0;
}
