// No exception leaves the library: with allocations failing inside an
// export, a launch returns 0 and leaves nothing running, a dispatch just
// returns, and the library serves trades afterwards. A launch is failed at
// every allocation it makes in turn. Its own executable, since it replaces
// operator new for every test it holds.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "terminal_frames.h"
#include "tillwire.h"
#include "udp_terminal.h"

namespace {

using common::testing::FailingAllocations;

int g_requests = 0;
int g_confirmed = 0;

void TILLWIRE_CALL OnRequest(TTradeRequest*, TTradeAnswer* a, uint8_t* accept) {
    ++g_requests;
    a->TradeSerial = 7000 + static_cast<uint32_t>(g_requests);
    std::strcpy(a->Text, "host");
    a->Balance = 150;
    *accept = 1;
}
void TILLWIRE_CALL OnResult(TTradeRequest*, int32_t confirmed, uint8_t* flag) {
    g_confirmed += confirmed;
    *flag = 1;
}
void TILLWIRE_CALL OnState(uint32_t, int32_t) {}

void Pump() { TillwireDispatch(); }

TEST(AllocationFailure, ExportsReturnTheirFailureValueAndTheLibraryServesOn) {
    setenv("TILLWIRE_LISTEN_ADDRESS", "127.0.0.1", 1);
    const uint16_t port = terminal::FreeLoopbackPort();
    const char* const clocks = "5,127.0.0.1,4001";

    // Each allocation of a launch fails in turn, until one launch has all
    // it needs.
    bool launched = false;
    for (std::size_t allowed = 0; allowed < 100000 && !launched; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        uint8_t result = 0;
        std::size_t refused = 0;
        {
            FailingAllocations failing(allowed);
            result = LaunchOnlineByString(clocks, port, OnRequest, OnResult, OnState);
            refused = failing.refused();
        }
        launched = result == 1;
        if (launched) break;
        ASSERT_EQ(result, 0);
        ASSERT_GT(refused, 0u) << "a launch failed with every allocation it made";
        ASSERT_EQ(StopOnline(), 0) << "a failed launch left a server running";
    }
    ASSERT_TRUE(launched);

    // A request arrives while a dispatch cannot allocate; the terminal asks
    // again and is answered.
    terminal::UdpTerminal t;
    terminal::Request r;
    r.deviceNo = 5;
    ASSERT_TRUE(t.Send(terminal::TradeRequest(r), port));
    pollfd p{TillwireEventFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, terminal::kPatienceMs), 1);
    {
        FailingAllocations failing;
        TillwireDispatch();
    }
    std::optional<std::vector<uint8_t>> reply;
    for (int attempt = 0; attempt < 3 && !reply; ++attempt) {
        ASSERT_TRUE(t.Send(terminal::TradeRequest(r), port));
        reply = t.Receive(terminal::kPatienceMs / 3, TillwireEventFd(), Pump);
    }
    ASSERT_TRUE(reply);
    t.Send(terminal::Confirmation(5, 7000 + static_cast<uint32_t>(g_requests)), port);
    EXPECT_TRUE(terminal::PumpUntil(TillwireEventFd(), Pump, [] { return g_confirmed == 1; }));
    EXPECT_EQ(StopOnline(), 1);
}

}  // namespace
