/*
 * Checks UniqueFd against real descriptors on /dev/null. It treats a failing fcntl(F_GETFD) as the
 * sign of a closed number. The cases are destruction, release, negative input, moves (including
 * onto itself) and reset to the same or another descriptor.
 */
#include "common/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

using common::UniqueFd;

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int OpenOne() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndNothingElse) {
    int fd = OpenOne();
    ASSERT_TRUE(IsOpen(fd));
    { UniqueFd owner(fd); }
    EXPECT_FALSE(IsOpen(fd)) << "closed when the owner goes away";

    fd = OpenOne();
    {
        UniqueFd owner(fd);
        const int handed = owner.release();
        EXPECT_EQ(handed, fd);
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(IsOpen(fd)) << "released: the caller closes it";
    close(fd);

    // The constructor turns any negative value into -1.
    UniqueFd none(-5);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.get(), -1);
}

TEST(UniqueFd, MovesCarryOwnershipAndTheTargetClosesItsOwn) {
    const int a = OpenOne();
    const int b = OpenOne();
    UniqueFd first(a);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), a);
    EXPECT_TRUE(IsOpen(a));

    UniqueFd third(b);
    third = std::move(second);
    EXPECT_FALSE(IsOpen(b)) << "the descriptor it held before";
    EXPECT_TRUE(IsOpen(a));
    EXPECT_EQ(third.get(), a);

    UniqueFd& alias = third;
    // Traced: release() returns a and sets fd_ to -1, then reset(a) sees old == -1 and closes
    // nothing.
    third = std::move(alias);
    EXPECT_TRUE(IsOpen(a)) << "a move onto itself keeps the descriptor";
    EXPECT_EQ(third.get(), a);
    third.reset();
    EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFd, ResetClosesTheOldOneUnlessItIsTheSame) {
    const int a = OpenOne();
    const int b = OpenOne();
    UniqueFd owner(a);
    // old equals the new fd_, so reset skips the close.
    owner.reset(a);
    EXPECT_TRUE(IsOpen(a));
    owner.reset(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
    owner.reset();
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(owner);
}

}  // namespace
