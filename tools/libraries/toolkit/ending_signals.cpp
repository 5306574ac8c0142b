#include "toolkit/ending_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace toolkit {

namespace {

// Every signal whose default action is to end the process (with or without a core file), by
// name; the real-time ones are added from the C library's own range, which leaves out those it
// keeps for its threads.
constexpr std::array kNamedEndingSignals = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// A fault of the process itself raises these; one that comes back from its handler would only
// fault again.
constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t endedAsIf = 0;  // by endAsIfBy, with no signal caught
BeforeDying beforeDying = nullptr;
int wake[2] = {-1, -1};

const std::vector<int>& allEndingSignals() {
    static const std::vector<int> all = [] {
        std::vector<int> signals(kNamedEndingSignals.begin(), kNamedEndingSignals.end());
        for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
        return signals;
    }();
    return all;
}

bool isFault(int signal) {
    for (int fault : kFaultSignals) {
        if (fault == signal) return true;
    }
    return false;
}

// Sent by kill, sigqueue or tgkill: the sender's process is known.
bool sentByAProcess(const siginfo_t* info) {
    return info != nullptr &&
           (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
}

// The kernel raises SIGPIPE and SIGXFSZ for a write as if the writer had sent them to itself.
bool raisedForOwnWrite(int signal, const siginfo_t* info) {
    return (signal == SIGPIPE || signal == SIGXFSZ) && info != nullptr &&
           info->si_code == SI_USER && info->si_pid == ::getpid();
}

bool sentByAnotherProcess(const siginfo_t* info) {
    return sentByAProcess(info) && info->si_pid != ::getpid();
}

[[noreturn]] void dieNow(int signal) {
    if (beforeDying != nullptr) beforeDying();
    endBySignal(signal);
}

// Async-signal-safe only: the flag, one byte into the pipe, getpid, and for dying the calls of
// endBySignal.
extern "C" void onEndingSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (raisedForOwnWrite(signal, info)) {
        errno = savedErrno;
        return;
    }
    if (isFault(signal) && !sentByAnotherProcess(info)) dieNow(signal);
    if (caught != 0) dieNow(signal);
    caught = signal;
    if (wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(wake[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

std::span<const int> endingSignals() {
    return allEndingSignals();
}

void catchEndingSignals(BeforeDying dying) {
    beforeDying = dying;
    if (wake[0] < 0 && ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    struct sigaction action {};
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocking call returns EINTR
    sigemptyset(&action.sa_mask);
    for (int signal : allEndingSignals()) sigaddset(&action.sa_mask, signal);
    for (int signal : allEndingSignals()) ::sigaction(signal, &action, nullptr);
}

int endingSignal() {
    return caught != 0 ? caught : endedAsIf;
}

int endingSignalDescriptor() {
    return wake[0];
}

// Not the flag a signal sets: the signal that may follow (a hang-up after the terminal went) is
// then a first signal, not a second one that would end the process before its files are kept.
void endAsIfBy(int signal) {
    if (endedAsIf == 0) endedAsIf = signal;
}

void endBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

void blockEndingSignals(sigset_t& previous) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : allEndingSignals()) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
}

}  // namespace toolkit
