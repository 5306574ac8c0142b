// pen-replay's command line: the options in the replay's terms, the recording checked, explained,
// listed or played, every refusal in the program's own words.
#pragma once

#include <iosfwd>

namespace cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the replay itself went wrong (the helper did not quit)
inline constexpr int kExitUsage = 2;   // bad arguments or a bad recording

// pen-replay [options] RECORDING, writing to `out` and `err`. `outFd` is the descriptor `out`
// writes to, when it writes to one, so that it is refused when it is the recording itself. An
// ending signal the program caught (toolkit/ending_signals.h) stops a replay at its next step.
int replayMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               int outFd = -1);

}  // namespace cli
