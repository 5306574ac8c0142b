// pen-replay: a hid-recorder recording played through the whole helper on a simulated desktop,
// printed as JSON Lines, as text or as a picture. The command line is cli.cpp; the replay is
// the replay library's (tools/libraries/replay).
#include <unistd.h>

#include <iostream>
#include <ostream>

#include "cli.h"
#include "toolkit/checked_output.h"
#include "toolkit/ending_signals.h"

int main(int argc, char** argv) {
    toolkit::holdClosedStandardDescriptors();
    // Output can run to millions of lines: written in large pieces, each write checked.
    toolkit::DescriptorOutput output(STDOUT_FILENO);
    std::ostream out(&output);
    toolkit::catchEndingSignals();
    int status = cli::replayMain(argc, argv, out, std::cerr, STDOUT_FILENO);
    out.flush();
    // The replay has stopped, quit the helper and removed its temporary home by now.
    if (int signal = toolkit::endingSignal()) toolkit::endBySignal(signal);
    if (output.error() != 0)
        return toolkit::outputFailed("pen-replay", "standard output", output.error());
    return status;
}
