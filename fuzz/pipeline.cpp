// The whole helper, launched through its entry point on a simulated desktop, driven by the input
// as a script (see soak/driven_helper.h): devices plugged and unplugged, reports of any ID
// and length, strokes, native events, menu commands, Start/Stop, time, refused system calls.
// After every step the helper's properties are checked (the marker on its events, counters that
// never go down, the trace's bound, the native edge list's bound, and after a stop nothing held
// down and no proximity open); a broken one aborts with what broke.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "soak/driven_helper.h"
#include "toolkit/temporary_home.h"

namespace {

void report(const std::string& what, soak::Op op) {
    std::fprintf(stderr, "pipeline: %s (after a step of kind: %s)\n", what.c_str(),
                 soak::opName(op));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // One home folder for the whole run; each input gets a fresh desktop on it.
    static toolkit::TemporaryHome home("pen-helper-fuzz-",
                                       toolkit::TemporaryHome::Documents::Empty);
    soak::DrivenHelper driven(home.path());
    soak::ScriptReader script(data, size);
    while (!script.done()) {
        std::optional<std::string> broken = driven.step(script);
        if (broken) report(*broken, driven.lastOp());
    }
    if (std::optional<std::string> broken = driven.finish()) report(*broken, driven.lastOp());
    return 0;
}
