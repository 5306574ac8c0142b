// For the few tests that run against the machine's own clock. On a busy machine what is due
// runs late, never early: such a test holds its lower bounds exactly and gives its upper bounds
// this allowance. Under valgrind every instruction costs tens of times more, so the allowance
// grows with it; the normal and the sanitizer runs keep the tight one.
#pragma once

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace testsupport {

inline bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// How late a busy machine may make something that was due, for an allowance of `seconds` on a
// machine running the code natively.
inline double lateAtMost(double seconds) {
    constexpr double kValgrindSlowdown = 25;
    return underValgrind() ? seconds * kValgrindSlowdown : seconds;
}

}  // namespace testsupport
