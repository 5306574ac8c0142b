// pen-replay: a hid-recorder recording played through the whole helper on a simulated desktop,
// printed as JSON Lines (docs/replay.md). The work is in common/replay.
#include <iostream>

#include "common/replay.h"

int main(int argc, char** argv) {
    // Output can run to millions of lines: no syncing with C stdio, no flush per line.
    std::ios_base::sync_with_stdio(false);
    int status = replay::replayMain(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
