// The helper's entry point, called by the host that owns the process.
#pragma once

namespace helper {

struct Process;

// Runs the helper as an accessory application (no Dock icon, no window) until it terminates,
// with `process` as its state: a fresh Process for a fresh process, which the caller keeps for
// as long as the process lives. The arguments are ignored: the helper reads no command line.
// Returns 0.
int helperMain(Process& process, int argc, char** argv);

}  // namespace helper
