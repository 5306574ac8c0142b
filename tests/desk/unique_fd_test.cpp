// The one owner of a descriptor that the desk's home and its recording keep theirs in: it is
// closed once, by whoever holds it last, and a close that fails says why.
#include "toolkit/unique_fd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace {

using toolkit::UniqueFd;

// A pipe whose write end the test hands to owners; its read end tells whether the write end is
// still open somewhere (no end of file yet) or closed (end of file).
class PipeEnds {
  public:
    PipeEnds() { EXPECT_EQ(::pipe(fds_), 0); }
    ~PipeEnds() { ::close(fds_[0]); }
    int writeEnd() const { return fds_[1]; }
    bool writeEndClosed() const {
        pollfd in{fds_[0], POLLIN, 0};
        if (::poll(&in, 1, 0) != 1) return false;
        char byte = 0;
        return ::read(fds_[0], &byte, 1) == 0;
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST(UniqueFd, MovingHandsTheDescriptorOverAndTheLastOwnerClosesIt) {
    PipeEnds pipe;
    std::optional<UniqueFd> first(std::in_place, pipe.writeEnd());
    UniqueFd second(std::move(*first));
    EXPECT_FALSE(first->valid());
    first.reset();  // the one moved from closes nothing
    EXPECT_FALSE(pipe.writeEndClosed());

    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), pipe.writeEnd());
    EXPECT_FALSE(pipe.writeEndClosed());
    EXPECT_EQ(third.close(), 0);
    EXPECT_TRUE(pipe.writeEndClosed());
    EXPECT_FALSE(third.valid());
    EXPECT_EQ(third.close(), 0);  // nothing left to close
}

TEST(UniqueFd, ResetClosesWhatItHeldAndReleaseGivesItUpOpen) {
    PipeEnds held;
    PipeEnds next;
    UniqueFd fd(held.writeEnd());
    fd.reset(next.writeEnd());
    EXPECT_TRUE(held.writeEndClosed());
    EXPECT_FALSE(next.writeEndClosed());

    const int released = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(next.writeEndClosed());
    ::close(released);
    EXPECT_TRUE(next.writeEndClosed());
}

TEST(UniqueFd, CloseSaysWhyItFailed) {
    UniqueFd notOpen(1 << 20);  // far above any descriptor this process has
    EXPECT_EQ(notOpen.close(), EBADF);
    EXPECT_FALSE(notOpen.valid());
}

}  // namespace
