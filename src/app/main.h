// The helper's entry point, called by the host that owns the process.
#pragma once

namespace helper {

// Runs the helper as an accessory application (no Dock icon, no window) until it terminates.
// The arguments are ignored: the helper reads no command line. Returns 0.
int helperMain(int argc, char** argv);

}  // namespace helper
