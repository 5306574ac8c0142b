#pragma once

// The signals that end a host, caught so that the host ends cleanly instead: every signal whose
// default action ends the process, but SIGKILL and SIGSTOP, which cannot be caught.
//
// The handler only sets a flag and writes one byte into a pipe (the self-pipe, for a loop that
// waits in poll), so the host notices at its next step and ends as it chooses: its files whole,
// its temporary files gone, the terminal put back. Three kinds are told apart by who sent them:
//
// - SIGPIPE and SIGXFSZ that the kernel raises for the host's own write (a reader that went away,
//   a file past `ulimit -f`) end nothing: the write fails with EPIPE or EFBIG, and the host says
//   so as it says every failed write. Sent by another process they end the host as the others do.
// - A fault of the host itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP raised by
//   the kernel or by the host) cannot be answered later: `beforeDying` runs in the handler, then
//   the process ends by the signal. Sent by another process they are ending signals like the rest.
// - A second ending signal while the host is still ending the first time means the host is stuck:
//   `beforeDying`, then the process ends by that signal at once.
//
// Handlers are installed without SA_RESTART: a blocking open (a FIFO with no writer) or a wait is
// interrupted, and returns EINTR to a caller that then sees the flag.

#include <signal.h>

#include <span>

namespace toolkit {

// Runs inside a signal handler just before the process dies of a signal: async-signal-safe calls
// only.
using BeforeDying = void (*)();

// Catches every ending signal from now on (see above). Calling it again replaces `beforeDying`.
void catchEndingSignals(BeforeDying beforeDying = nullptr);

// The ending signal that came first, or 0.
int endingSignal();

// A descriptor that is readable once an ending signal came; -1 before catchEndingSignals.
int endingSignalDescriptor();

// Ends the session as this signal would have, without one having come (the terminal hung up
// without saying so): endingSignal() says it from now on. Not for signal handlers.
void endAsIfBy(int signal);

// Ends the process by the signal's default action, as it would have ended had it not been
// caught.
[[noreturn]] void endBySignal(int signal);

// Every signal catchEndingSignals catches.
std::span<const int> endingSignals();

// Blocks every ending signal in the calling thread (for a thread of the host's own that must
// not take them: they go to the main thread, whose waits they interrupt). The mask before goes
// into `previous`.
void blockEndingSignals(sigset_t& previous);

}  // namespace toolkit
