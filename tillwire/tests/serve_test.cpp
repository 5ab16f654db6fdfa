// tillwire-serve as a person runs it: a terminal on 127.0.0.1 trades with
// it, SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "terminal_frames.h"
#include "udp_terminal.h"

// Handed to posix_spawn, so the child gets this process's environment.
extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the server has printed the text.
bool WaitForOutput(const std::string& path, const std::string& text) {
    // Rereads the whole file every 10 ms until the text appears, or gives up after
    // terminal::kPatienceMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(terminal::kPatienceMs);
    while (ReadAll(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Kills the server when a failed assertion leaves it running.
struct Reaper {
    // Zero means there is nothing to reap. The test sets it to zero once it has waited for the
    // process itself.
    pid_t pid = 0;
    ~Reaper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(Serve, AnswersWithTheDemonstrationValuesAndStopsOnSigterm) {
    const uint16_t port = terminal::FreeLoopbackPort();
    // mkstemp replaces the XXXXXX and opens the file. Its name is then read back from outPath.
    char outPath[] = "/tmp/tillwire-serve-XXXXXX";
    const int outFd = mkstemp(outPath);
    ASSERT_GE(outFd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both stdout and stderr go to one file, so every line the server prints can be searched in
    // one place.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    const std::string portText = std::to_string(port);
    // Device entries are device number, address and port, separated by '|'.
    std::vector<std::string> args = {TILLWIRE_SERVE_PATH, "--port", portText, "--devices",
                                     "60,127.0.0.1,4001|61,127.0.0.1,4002", "--listen", "127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TILLWIRE_SERVE_PATH, &actions, nullptr, argv.data(), environ), 0);
    Reaper reaper{pid};
    posix_spawn_file_actions_destroy(&actions);
    // The child keeps its own copy of the output descriptor, so the parent can close its copy.
    close(outFd);

    terminal::UdpTerminal t;
    terminal::Request r;
    r.deviceNo = 60;
    r.machineNo = 7;
    r.amount = 1250;
    // Sending before the server has bound its port would lose the datagram, so the test first
    // waits for this line.
    ASSERT_TRUE(WaitForOutput(outPath, "listening on UDP port")) << ReadAll(outPath);
    t.Send(terminal::TradeRequest(r), port);
    const auto reply = t.Receive(terminal::kPatienceMs);
    ASSERT_TRUE(reply);
    const auto frame = terminal::Unreverse(reply->data(), reply->size());
    ASSERT_EQ(frame.size(), 47u);
    // Parameters begin 8 bytes into the frame. ExtraValue sits at parameter offset 9, Balance at
    // 13, TradeSerial at 17 and the 16-byte name at 21.
    EXPECT_EQ(terminal::GetBE32(frame.data() + 8 + 9), 30u);    // extra value
    EXPECT_EQ(terminal::GetBE32(frame.data() + 8 + 13), 150u);  // balance
    const uint8_t holder[16] = {0xBF, 0xA8, 0xBB, 0xA7, 0xD0, 0xD5, 0xC3, 0xFB};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8 + 21, frame.begin() + 8 + 37),
              std::vector<uint8_t>(holder, holder + 16));
    // The serial is the day count times ten thousand: some day after 2020.
    const uint32_t serial = terminal::GetBE32(frame.data() + 8 + 17);
    EXPECT_GT(serial, 439000000u);
    t.Send(terminal::Confirmation(60, serial), port);

    EXPECT_TRUE(WaitForOutput(outPath, "confirmed"));
    // The server must handle SIGTERM by stopping and exiting with status 0. Death by the signal
    // would fail WIFEXITED.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The process has been reaped, so the Reaper's destructor must not signal a pid that may since
    // have been reused.
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string out = ReadAll(outPath);
    unlink(outPath);
    EXPECT_NE(out.find("device 60 online"), std::string::npos) << out;
    // Amounts appear in hundredths: 1250 prints as 12.50 and the balance of 150 as 1.50.
    EXPECT_NE(out.find("request device 60 ip 127.0.0.1 machine 7 card 0011223344556677 amount 12.50 -> accepted serial " +
                       std::to_string(serial) + " balance 1.50"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("result serial " + std::to_string(serial) + " confirmed device 60"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
}

// std::system returns a wait status, decoded here just as for waitpid. The port is held by another
// socket, so the server must exit with code 1.
TEST(Serve, PortInUseExitsWithFailure) {
    terminal::UdpTerminal holder;
    const std::string cmd = std::string(TILLWIRE_SERVE_PATH) + " --listen 127.0.0.1 --port " +
                            std::to_string(holder.Port()) + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
