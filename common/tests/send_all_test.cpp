/*
 * Runs SendAll over a Unix-domain socket pair in five cases: a slow reader, a reader that never
 * reads, a wake descriptor that is readable before the call, a closed peer and an empty buffer.
 * Each case checks the result, and some also check the bytes received or the time taken.
 */
#include "common/send_all.h"
#include "common/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using common::SendAll;
using common::UniqueFd;

// A connected pair: the sending end non-blocking with a small send buffer,
// so that a few hundred kilobytes fill it many times over.
struct SocketPair {
    UniqueFd sender, receiver;
    SocketPair() {
        int fds[2];
        // On failure both owners stay empty, and each test asserts that they are valid before
        // using them.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        sender.reset(fds[0]);
        receiver.reset(fds[1]);
        fcntl(sender.get(), F_SETFL, fcntl(sender.get(), F_GETFL) | O_NONBLOCK);
        const int small = 4096;
        setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The i >> 9 term keeps the pattern from repeating with a short period, so lost or reordered
    // chunks change the bytes. For example, i = 0 gives 0 and i = 512 gives 3584 + 1, whose low
    // byte is 0x01.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return bytes;
}

TEST(SendAll, EveryByteArrivesInOrderWhileThePeerReadsSlowly) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender && pair.receiver);
    const auto bytes = Pattern(512 * 1024);
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        std::uint8_t buf[3000];
        for (;;) {
            const ssize_t n = read(pair.receiver.get(), buf, sizeof buf);
            // read gives 0 only after the shutdown below and once every byte has been read, which
            // ends the thread.
            if (n <= 0) return;
            got.insert(got.end(), buf, buf + n);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    EXPECT_TRUE(SendAll(pair.sender.get(), bytes, 10000));
    // Ends the stream without closing, so the reader sees end of file while the pair still owns
    // the descriptor.
    shutdown(pair.sender.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(got, bytes);
}

TEST(SendAll, APeerThatStopsReadingEndsItAfterTheWait) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender && pair.receiver);
    // With nobody reading, 4 MiB fills both buffers, so one 100 ms wait for room runs out.
    EXPECT_FALSE(SendAll(pair.sender.get(), Pattern(4 * 1024 * 1024), 100));
}

TEST(SendAll, AWakeEndsTheWait) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender && pair.receiver);
    // An initial count of 1 makes the descriptor readable at once, so the first wait for room
    // returns with the wake entry set.
    UniqueFd wake(eventfd(1, EFD_CLOEXEC));  // readable from the start
    ASSERT_TRUE(wake);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendAll(pair.sender.get(), Pattern(4 * 1024 * 1024), 120000, wake.get()));
    // Far below the wait it was given: the wake ended it, not the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(SendAll, APeerThatIsGoneFailsWithoutASignal) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender && pair.receiver);
    // With the receiver closed, send fails with EPIPE. MSG_NOSIGNAL keeps SIGPIPE from ending the
    // test process.
    pair.receiver.reset();
    EXPECT_FALSE(SendAll(pair.sender.get(), Pattern(100), 1000));
}

TEST(SendAll, NothingToSendIsDone) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender);
    // For an empty span the loop never runs, so neither send nor poll is called.
    EXPECT_TRUE(SendAll(pair.sender.get(), {}, 0));
}

} // namespace
