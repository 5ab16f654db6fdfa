// The online-trade server: the process-wide state of the library
// (OnlineLibrary), the server object TTCPOnLineSvr with its UDP socket and
// datagram handler, and the two worker threads TClearThread and THeartThread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "codec.h"
#include "common/unique_fd.h"
#include "device_table.h"
#include "log_writer.h"
#include "main_queue.h"
#include "tillwire.h"

namespace tillwire {

class OnlineLibrary;
class TTCPOnLineSvr;

// A request is expired when the tick minus its QueuedTick (unsigned 32-bit
// difference) is greater than this.
inline constexpr uint32_t kConfirmTimeoutMs = 10000;

struct Callbacks {
    TOnTradeRequest OnTradeRequest = nullptr;
    TOnTradeResult OnTradeResult = nullptr;
    TOnOnlineState OnOnlineState = nullptr;
};

// The sender of a datagram.
struct TPeer {
    sockaddr_in addr{};
    char ip[16] = {};
    static TPeer From(const sockaddr_in& addr);
    static TPeer Loopback(uint16_t port);
};

class TWorkerThread {
public:
    virtual ~TWorkerThread();
    void Start();
    // Asks the thread to end; it notices at the top of its next pass.
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    void Join();

protected:
    virtual void Execute() = 0;
    // Sleeps ms milliseconds or until Terminate.
    void Pause(int ms);

private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
};

// Settles accepted trades: reports each to the host once confirmed, or once
// 10 seconds passed without confirmation, and frees it. One pass settles
// every request that has an outcome, the most recently queued first, in one
// call on the loading thread.
class TClearThread final : public TWorkerThread {
public:
    TClearThread(TTCPOnLineSvr& server, int pauseMs);
    ~TClearThread() override;
    // One pass; true when it settled at least one request.
    bool Pass();
    bool IsExpired(const TTradeRequest& request) const;

protected:
    void Execute() override;

private:
    void NotifyConfirmed();
    void NotifyExpired();
    // The requests below stay owned by the pending list: only this thread
    // takes requests out of it while the server runs.
    struct Settled {
        TTradeRequest* request;
        bool confirmed;
    };
    TTCPOnLineSvr& server_;
    int pauseMs_;
    uint8_t FResultFlag = 0;
    TTradeRequest* FCurrent = nullptr;
    std::vector<Settled> settled_;        // this pass's outcomes, latest first
    std::vector<TTradeRequest*> removing_;  // the reported ones, sorted
};

// Watches the device table and reports a terminal offline once, when its
// OnlineTime lies more than 300 seconds back.
class THeartThread final : public TWorkerThread {
public:
    THeartThread(TTCPOnLineSvr& server, TTOnlineClocks& clocks, int pauseMs);
    ~THeartThread() override;
    void Pass();

protected:
    void Execute() override;

private:
    void NotifyOffline();
    TTCPOnLineSvr& server_;
    TTOnlineClocks& FClocks;
    int pauseMs_;
    TTOnlineClock FClock{};
    std::size_t FIndex = 0;
};

class TTCPOnLineSvr {
public:
    // Creates the pending list and starts the heart thread, then the clear
    // thread (unless the library runs without workers).
    explicit TTCPOnLineSvr(OnlineLibrary& library);
    // Shuts down when that has not happened yet.
    ~TTCPOnLineSvr();
    TTCPOnLineSvr(const TTCPOnLineSvr&) = delete;
    TTCPOnLineSvr& operator=(const TTCPOnLineSvr&) = delete;

    // Listening on or off. Switching on binds FPort; when that fails the
    // server stays off and holds no descriptor.
    void SetActive(bool value);
    // The one way down: stops listening, waits until every pending request
    // has been settled, ends both threads and frees what is still pending.
    // Every wait dispatches the loading thread's queue, since the thread
    // waited for may itself wait for a call. Once the queue is closed
    // (unload), or away from the loading thread, the pending requests are
    // neither waited for nor reported.
    void Shutdown();

    void ClearClocks();
    bool FindClock(uint16_t deviceNo, TTOnlineClock& clock, std::size_t& index);

    // The read event of the UDP server: handles one datagram on the loading thread.
    void OnIdUDPServerRead(const uint8_t* datagram, std::size_t length, const TPeer& peer);

    static void AnalyzeRequestData(const TTOnlineClock& clock, const uint8_t* data,
                                   TTradeRequest& request);
    void AddPending(std::unique_ptr<TTradeRequest> request);
    void ConfirmPending(uint32_t clockNo, uint32_t tradeSerial);
    static uint32_t ParseConfirm(const uint8_t* data);
    // Builds the 0x0B02 reply into out (1025 bytes); returns its length.
    std::size_t BuildReply(const char* cardNo, int32_t resultCode, std::string_view text,
                           uint32_t extraValue, uint32_t balance, uint32_t tradeSerial,
                           uint8_t* out);

    // The port actually bound (when FPort is 0 the system picks one).
    uint16_t BoundPort() const { return boundPort_; }
    std::size_t PendingCount();
    // Copies of the pending requests, in list order.
    std::vector<TTradeRequest> PendingSnapshot();

    OnlineLibrary& library;
    int FSeq = 0;
    bool FActive = false;
    int32_t FPort = 0;
    int FAddrCode = 0;
    uint8_t FAddr[kAddressSize] = {};
    std::unique_ptr<TClearThread> FClearThread;
    std::unique_ptr<THeartThread> FHeartThread;
    // Accepted requests awaiting confirmation, in the order answered; the
    // list owns them. Guarded by the library's PendingLock.
    std::vector<std::unique_ptr<TTradeRequest>> PendingList;

    // Replaces the socket for sending replies (tests, fuzzing).
    std::function<void(const uint8_t*, std::size_t, const TPeer&)> SendHook;

private:
    friend class TClearThread;
    // The unconfirmed requests of PendingList by terminal and trade serial,
    // so that a confirmation finds its request without walking the list.
    // Under PendingLock, like the list.
    struct Waiting {
        uint32_t count = 0;               // unconfirmed requests with this key
        TTradeRequest* only = nullptr;    // the one, when count is 1 and known
    };
    static uint64_t WaitingKey(uint32_t clockNo, uint32_t tradeSerial) {
        return (uint64_t{clockNo} << 32) | tradeSerial;
    }
    // A request leaves the list: an unconfirmed one leaves the index too.
    void ForgetLocked(const TTradeRequest& request);
    std::unordered_map<uint64_t, Waiting> waiting_;

    void Send(const uint8_t* bytes, std::size_t length, const TPeer& peer);
    // On the loading thread, when the socket is readable: takes the
    // datagrams waiting now (one batch) and handles them in arrival order;
    // their replies leave together once the batch is handled.
    void ReadDatagrams();
    void FlushReplies();
    // Stops watching the socket and closes it.
    void StopListening();
    void TradeRequest(const TTOnlineClock& clock, const uint8_t* data, const TPeer& peer);

    // One batch of datagrams read with one call, and the replies to it sent
    // with one call. Only the first 1025 bytes of a datagram are used, so each
    // receive slot holds that much and a little more.
    static constexpr unsigned kBatch = 32;
    static constexpr std::size_t kSlot = 2048;
    struct Batch;
    std::unique_ptr<Batch> batch_;

    common::UniqueFd socket_;
    uint16_t boundPort_ = 0;
    bool accepting_ = false;  // loading thread only
    bool shutDown_ = false;
};

struct LibraryOptions {
    Clock* clock = nullptr;        // required; must outlive the library
    std::string logFolder;         // the OnLineLog folder
    std::string listenAddress;     // IPv4 text; empty: all local addresses
    bool startWorkers = true;      // false: tests run the passes themselves
    int clearPauseMs = 10;
    int heartPauseMs = 100;
};

// The process-wide state: what a loaded library holds. Created on the
// loading thread, which becomes the thread of every host callback.
class OnlineLibrary {
public:
    explicit OnlineLibrary(LibraryOptions options);
    // Unload: closes the queue, then shuts a running server down without
    // reporting its pending requests.
    ~OnlineLibrary();
    OnlineLibrary(const OnlineLibrary&) = delete;
    OnlineLibrary& operator=(const OnlineLibrary&) = delete;

    bool LaunchOnline(TTOnlineClock** clocks, int32_t lastIndex, int32_t port, const Callbacks& cb);
    bool LaunchOnlineByString(const char* text, int32_t port, const Callbacks& cb);
    bool StopOnline();

    void WriteLog(std::string_view text) { Log.WriteLog(text); }
    void WriteLog(std::string_view fixed, std::string_view message);

    LibraryOptions options;
    Clock& clock;
    TLogWriter Log;
    MainThreadQueue Queue;
    std::mutex PendingLock;
    TTOnlineClocks OnlineClocks;
    Callbacks callbacks;  // loading thread only
    std::unique_ptr<TTCPOnLineSvr> OnlineSvr;

private:
    bool Launch(std::vector<TTOnlineClock> table, int32_t port, const Callbacks& cb);
};

}  // namespace tillwire
