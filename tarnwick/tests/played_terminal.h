// A terminal played by a test: one connection on 127.0.0.1 that answers a
// call with success and every other request with what the test set last,
// a fixed payload and status or a payload made from the request. It keeps
// the requests other than call, in order.
#pragma once

#include "emulator_process.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::testing {

class PlayedTerminal {
public:
    using AnswerFn = std::function<link::Bytes(const link::Frame &request)>;

    explicit PlayedTerminal(AnswerFn answer = {}) : makeAnswer_(std::move(answer)) {
        listenFd_ = ListenOnLoopbackTcp(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PlayedTerminal() {
        stop_ = true;
        thread_.join();
        close(listenFd_);
    }
    PlayedTerminal(const PlayedTerminal &) = delete;
    PlayedTerminal &operator=(const PlayedTerminal &) = delete;

    int port() const { return port_; }

    void Answer(link::Bytes payload, std::uint16_t status = link::kStatusOk) {
        std::lock_guard<std::mutex> lock(mutex_);
        makeAnswer_ = nullptr;
        answer_ = std::move(payload);
        status_ = status;
    }
    std::vector<link::Frame> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        pollfd p{listenFd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 20) == 0) {
        }
        if (stop_) return;
        const int fd = accept(listenFd_, nullptr, nullptr);
        link::FrameDecoder decoder;
        std::uint8_t buf[4096];
        while (!stop_) {
            while (auto req = decoder.Next()) Reply(fd, *req);
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 20) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            decoder.Feed(buf, static_cast<std::size_t>(n));
        }
        close(fd);
    }

    void Reply(int fd, const link::Frame &req) {
        link::Frame f;
        f.type = link::FrameType::Response;
        f.sequence = req.sequence;
        f.command = req.command;
        f.device = req.device;
        if (req.command != link::kCmdCall) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            f.status = status_;
            f.payload = makeAnswer_ ? makeAnswer_(req) : answer_;
        }
        const auto bytes = link::EncodeFrame(f);
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    AnswerFn makeAnswer_;
    link::Bytes answer_;
    std::uint16_t status_ = link::kStatusOk;
    std::vector<link::Frame> requests_;
};

// The library linked to a played terminal with device number 24, a call's
// timeout 2 s.
class AgainstPlayedTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", "2000", 1);
        handle = OpenClientSocket("127.0.0.1", peer.port());
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(CallClock(handle, 24));
    }
    void TearDown() override { ClosePortHandle(handle); }

    PlayedTerminal peer;
    std::int32_t handle = 0;
};

// `size` bytes that end where the page that follows them may not be
// touched: a read or write past them faults.
class BytesBeforeAGuardPage {
public:
    explicit BytesBeforeAGuardPage(std::size_t size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page_ - 1) / page_ + 1;
        length_ = pages * page_;
        map_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) std::abort();
        char *const guard = static_cast<char *>(map_) + length_ - page_;
        if (mprotect(guard, page_, PROT_NONE) != 0) std::abort();
        begin_ = guard - size;
    }
    ~BytesBeforeAGuardPage() { munmap(map_, length_); }
    BytesBeforeAGuardPage(const BytesBeforeAGuardPage &) = delete;
    BytesBeforeAGuardPage &operator=(const BytesBeforeAGuardPage &) = delete;

    char *begin() const { return begin_; }

private:
    std::size_t page_ = 0;
    std::size_t length_ = 0;
    void *map_ = nullptr;
    char *begin_ = nullptr;
};

} // namespace tarnwick::testing
