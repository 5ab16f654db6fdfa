// The queue of calls for the thread that loaded the library (on the original
// platform, its hidden application window). Other threads hand a call over
// and wait until the loading thread has run it. The host watches one event
// descriptor: an epoll set holding the queue's own wake-up and, while a server
// listens, its socket. It is readable while calls or datagrams wait, so any
// host can drive the queue with poll(), and a datagram wakes the loading
// thread directly, without a thread in between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/unique_fd.h"

namespace tillwire {

class MainThreadQueue {
public:
    // The calling thread becomes the queue's owner (the loading thread).
    MainThreadQueue();
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    int EventFd() const { return watchFd_ ? watchFd_.get() : efd_.get(); }
    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }
    // Nonzero while the owner thread runs a call (or a callback inside one).
    int Depth() const { return depth_; }

    // Runs fn(ctx) on the owner thread and returns when it has run: at once
    // when called on the owner thread, otherwise by queueing it and waiting.
    // Returns false, without running it, once the queue is closed.
    bool Invoke(void (*fn)(void*), void* ctx);
    template <class F>
    bool Invoke(F& f) {
        return Invoke([](void* p) { (*static_cast<F*>(p))(); }, &f);
    }

    // On the owner thread: makes the event descriptor readable also while fd
    // is, and has every Dispatch call onReadable(ctx) once after the waiting
    // calls; onReadable reads what fd holds without blocking. One source at a
    // time. False when fd cannot be watched.
    bool Watch(int fd, void (*onReadable)(void*), void* ctx);
    // Stops watching the source; Dispatch no longer calls it.
    void Unwatch();

    // On the owner thread: runs every call now waiting, in the order they
    // came, then lets the watched source read what it holds. Does nothing on
    // other threads and inside a running call.
    void Dispatch();

    // On the owner thread: dispatches until done() holds, looking again at
    // least every 10 ms.
    void DispatchUntil(const std::function<bool()>& done);

    // Releases every waiting caller without running its call; later Invoke
    // calls return false at once.
    void Close();
    bool Closed();

private:
    struct Call {
        void (*fn)(void*);
        void* ctx;
        Call* next;
        bool done;
        bool ran;
    };
    void ResetEventLocked();

    std::thread::id owner_;
    common::UniqueFd efd_;
    common::UniqueFd watchFd_;  // epoll set: efd_ and the watched source
    int sourceFd_ = -1;         // owner thread only, like the two below
    void (*sourceFn_)(void*) = nullptr;
    void* sourceCtx_ = nullptr;
    int depth_ = 0;  // owner thread only
    std::mutex mutex_;
    std::condition_variable doneCv_;
    Call* head_ = nullptr;
    Call* tail_ = nullptr;
    bool closed_ = false;
};

}  // namespace tillwire
