/*
 * Lets other threads run a function on the thread that built the queue and wait for it. Invoke
 * from another thread links a Call on its own stack into a mutex-guarded list, signals the eventfd
 * when the list was empty and blocks on the condition variable until the owner's Dispatch has run
 * the call and marked it done; on the owner thread it runs the function at once. The eventfd and
 * at most one watched source share an epoll set, and Dispatch also calls the source's callback.
 * Close releases every waiter with ran false and refuses later cross-thread calls.
 */
#include "main_queue.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tillwire {

// The constructing thread becomes the owner; Dispatch, Watch and the inline path of Invoke act
// only there.
MainThreadQueue::MainThreadQueue()
    : owner_(std::this_thread::get_id()),
      efd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      watchFd_(epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = efd_.get();
    // Without the set the host watches the wake-up alone and no source can
    // be watched.
    if (watchFd_ && (!efd_ || epoll_ctl(watchFd_.get(), EPOLL_CTL_ADD, efd_.get(), &ev) != 0)) watchFd_.reset();
}

bool MainThreadQueue::Watch(int fd, void (*onReadable)(void*), void* ctx) {
    // One source at a time: a second Watch fails until Unwatch.
    if (!OnOwnerThread() || !watchFd_ || sourceFd_ >= 0 || fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: readable for as long as fd holds data
    ev.data.fd = fd;
    if (epoll_ctl(watchFd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    sourceFd_ = fd;
    sourceFn_ = onReadable;
    sourceCtx_ = ctx;
    return true;
}

void MainThreadQueue::Unwatch() {
    if (sourceFd_ < 0) return;
    epoll_event ev{};
    epoll_ctl(watchFd_.get(), EPOLL_CTL_DEL, sourceFd_, &ev);
    sourceFd_ = -1;
    sourceFn_ = nullptr;
    sourceCtx_ = nullptr;
}

MainThreadQueue::~MainThreadQueue() { Close(); }

// Reading a non-semaphore eventfd resets its counter to 0, and being non-blocking, a read of a
// zero counter fails with EAGAIN and ends the loop. Callers hold mutex_, so no Invoke can write
// between taking the list and this reset.
void MainThreadQueue::ResetEventLocked() {
    uint64_t value;
    while (read(efd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool MainThreadQueue::Invoke(void (*fn)(void*), void* ctx) {
    if (OnOwnerThread()) {
        // depth_ makes a Dispatch called from inside fn return at once, so queued calls never run
        // nested in it; a throw from fn is swallowed and true still returned.
        ++depth_;
        try {
            fn(ctx);
        } catch (...) {
        }
        --depth_;
        return true;
    }
    // The Call lives on this stack and must stay valid until Dispatch or Close marks it done,
    // which the wait below ensures.
    Call call{fn, ctx, nullptr, false, false};
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    const bool wasEmpty = head_ == nullptr;
    if (tail_) tail_->next = &call;
    else head_ = &call;
    tail_ = &call;
    // Only the call that finds the list empty writes the eventfd; later ones ride on that wake-up
    // until Dispatch takes the list.
    if (wasEmpty) {
        const uint64_t one = 1;
        while (write(efd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Returns false without the function having run when Close released the call.
    doneCv_.wait(lock, [&] { return call.done; });
    return call.ran;
}

void MainThreadQueue::Dispatch() {
    if (!OnOwnerThread() || depth_ > 0) return;
    Call* list;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The whole list is taken at once; calls queued while it runs find an empty list, write
        // the eventfd again and wait for the next Dispatch.
        list = head_;
        head_ = tail_ = nullptr;
        if (list) ResetEventLocked();
    }
    while (list) {
        Call* call = list;
        list = call->next;  // the caller may return once its call is marked done
        ++depth_;
        try {
            call->fn(call->ctx);
        } catch (...) {
        }
        --depth_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under mutex_ for the waiter's predicate; notify_all wakes every waiter since
            // each checks its own Call.
            call->ran = true;
            call->done = true;
        }
        doneCv_.notify_all();
    }
    // The source callback runs on every Dispatch, not only when its descriptor is readable, so it
    // has to cope with nothing to read.
    if (sourceFn_ != nullptr) {
        ++depth_;
        try {
            sourceFn_(sourceCtx_);
        } catch (...) {
        }
        --depth_;
    }
}

void MainThreadQueue::DispatchUntil(const std::function<bool()>& done) {
    while (true) {
        Dispatch();
        if (done()) return;
        // The 10 ms timeout rechecks done even when nothing wakes the queue; off the owner thread
        // Dispatch does nothing and this only waits.
        pollfd p{EventFd(), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

void MainThreadQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Every waiting caller is released with ran false, so its Invoke returns false.
        for (Call* call = head_; call;) {
            Call* next = call->next;
            call->ran = false;
            call->done = true;
            call = next;
        }
        // The eventfd is reset so the host's poll stops reporting work that has been dropped.
        if (head_) ResetEventLocked();
        head_ = tail_ = nullptr;
    }
    doneCv_.notify_all();
}

bool MainThreadQueue::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace tillwire
