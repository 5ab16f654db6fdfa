/*
 * Runs two background loops on a small thread base class. TWorkerThread owns a std::thread that
 * runs the virtual Execute, and it has a Terminate flag that also ends any Pause early.
 * TClearThread scans the server's PendingList under PendingLock and reports each confirmed or
 * timed-out request to the host through library.Queue.Invoke. It then erases and frees the
 * requests it reported. THeartThread walks the clock table and, for each clock that is due, asks
 * the loading thread to mark it offline. Both loops run one Pass, then Pause for pauseMs_, until
 * terminated.
 */
#include <algorithm>
#include <exception>

#include "server.h"

namespace tillwire {

// ---------------------------------------------------------------- worker base

TWorkerThread::~TWorkerThread() {
    // Terminate comes before the join, so an Execute loop that polls Terminated() can exit and the
    // join can return.
    Terminate();
    if (thread_.joinable()) thread_.join();
}

void TWorkerThread::Start() {
    // The lambda captures this, so the object must outlive the thread; finished_ is set with
    // release order only after Execute returns.
    thread_ = std::thread([this] {
        Execute();
        finished_.store(true, std::memory_order_release);
    });
}

void TWorkerThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        // The flag is set while pauseMutex_ is held, so a Pause that has just tested its predicate
        // but not yet slept cannot miss the notify that follows.
        terminated_.store(true, std::memory_order_release);
    }
    pauseCv_.notify_all();
}

void TWorkerThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void TWorkerThread::Pause(int ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // Returns after ms milliseconds, or as soon as Terminate is called; if the thread is already
    // terminated it returns at once.
    pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

// ---------------------------------------------------------------- clear thread

TClearThread::TClearThread(TTCPOnLineSvr& server, int pauseMs) : server_(server), pauseMs_(pauseMs) {}

TClearThread::~TClearThread() {
    // Stops and joins here and not in the base destructor, because by the time the base destructor
    // runs, the members that Execute uses are already destroyed.
    Terminate();
    Join();
}

bool TClearThread::IsExpired(const TTradeRequest& request) const {
    // The difference is taken modulo 2^32, so a counter that wraps still measures age: queued at
    // 0xFFFFFFF0 and read at 0x10 gives 32.
    return static_cast<uint32_t>(server_.library.clock.Tick() - request.QueuedTick) > kConfirmTimeoutMs;
}

void TClearThread::NotifyConfirmed() {
    const TOnTradeResult onResult = server_.library.callbacks.OnTradeResult;
    // Pass resets the flag to 0 before each report; confirmed requests are reported with 1, and
    // expired ones (NotifyExpired) with 0.
    if (onResult) onResult(FCurrent, 1, &FResultFlag);
}

void TClearThread::NotifyExpired() {
    const TOnTradeResult onResult = server_.library.callbacks.OnTradeResult;
    if (onResult) onResult(FCurrent, 0, &FResultFlag);
}

bool TClearThread::Pass() {
    OnlineLibrary& library = server_.library;
    settled_.clear();
    {
        std::lock_guard<std::mutex> lock(library.PendingLock);
        try {
            // From the most recently queued down: every request with an
            // outcome is settled in this pass, the latest first.
            for (auto it = server_.PendingList.rbegin(); it != server_.PendingList.rend(); ++it) {
                TTradeRequest* request = it->get();
                // A confirmation wins over a timeout when both apply.
                if (request->Confirmed != 0) settled_.push_back({request, true});
                else if (IsExpired(*request)) settled_.push_back({request, false});
            }
        } catch (const std::exception& e) {
            // Requests collected before the exception are still reported below.
            library.WriteLog(kLogClearThread, e.what());
        }
    }
    if (settled_.empty()) return false;

    // The host hears of them on the loading thread while this thread waits;
    // no lock is held meanwhile. A request whose report failed stays in the
    // list and is reported again in a later pass.
    std::size_t reported = 0;
    auto notify = [this, &library, &reported] {
        for (const Settled& s : settled_) {
            FResultFlag = 0;
            FCurrent = s.request;
            try {
                if (s.confirmed) NotifyConfirmed();
                else NotifyExpired();
            } catch (const std::exception& e) {
                library.WriteLog(kLogClearThread2, e.what());
                // Reporting stops at the first failure, so reported counts only the leading
                // entries that succeeded, and only those are removed.
                return;
            } catch (...) {
                library.WriteLog(kLogClearThread2, "unknown failure");
                return;
            }
            ++reported;
        }
    };
    // When Invoke refuses, nothing is removed and the settled requests stay in PendingList.
    if (!library.Queue.Invoke(notify)) return false;  // unloading
    FCurrent = nullptr;
    try {
        removing_.clear();
        for (std::size_t i = 0; i < reported; ++i) removing_.push_back(settled_[i].request);
        // With the pointers sorted, erase_if can test each list entry by binary search.
        std::sort(removing_.begin(), removing_.end());
        std::lock_guard<std::mutex> lock(library.PendingLock);
        // Taken out of the list, the reported requests are freed.
        std::erase_if(server_.PendingList, [this](const std::unique_ptr<TTradeRequest>& r) {
            if (!std::binary_search(removing_.begin(), removing_.end(), r.get())) return false;
            // Runs with PendingLock held, before the erase destroys the unique_ptr.
            server_.ForgetLocked(*r);
            return true;
        });
    } catch (const std::exception& e) {
        library.WriteLog(kLogClearThread2, e.what());
    }
    return true;
}

void TClearThread::Execute() {
    while (!Terminated()) {
        Pass();
        Pause(pauseMs_);
    }
}

// ---------------------------------------------------------------- heart thread

THeartThread::THeartThread(TTCPOnLineSvr& server, TTOnlineClocks& clocks, int pauseMs)
    : server_(server), FClocks(clocks), pauseMs_(pauseMs) {}

THeartThread::~THeartThread() {
    // Stops and joins before the members that Execute reads are destroyed.
    Terminate();
    Join();
}

void THeartThread::NotifyOffline() {
    OnlineLibrary& library = server_.library;
    // Tested again on the loading thread, where datagrams are handled, so that
    // the host hears online and offline in the order they happened.
    if (!FClocks.MarkOfflineIfDue(FIndex, FClock.ClockNo, library.clock.Now())) return;
    const TOnOnlineState onState = library.callbacks.OnOnlineState;
    // Offline is reported as state 1.
    if (onState) onState(FClock.ClockNo, 1);
}

void THeartThread::Pass() {
    OnlineLibrary& library = server_.library;
    try {
        // Terminated is checked for each clock, so a long table does not delay a stop.
        for (std::size_t i = 0; !Terminated(); ++i) {
            // Get copies entry i into FClock and returns false past the end of the table.
            if (!FClocks.Get(i, FClock)) break;
            if (!TTOnlineClocks::IsDue(FClock, library.clock.Now())) continue;
            // Kept in members because the queued lambda captures only this.
            FIndex = i;
            auto notify = [this] { NotifyOffline(); };
            if (!library.Queue.Invoke(notify)) break;
        }
    } catch (const std::exception& e) {
        library.WriteLog(kLogHeartThread, e.what());
    }
}

void THeartThread::Execute() {
    while (!Terminated()) {
        Pass();
        Pause(pauseMs_);
    }
}

}  // namespace tillwire
