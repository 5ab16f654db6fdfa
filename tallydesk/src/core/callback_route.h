// The route by which a C callback without context of its own (the device
// library's and the trade library's callbacks carry no user pointer) reaches
// the page that handles it. A page opens its route for its lifetime; a
// callback hands the route a call for the page:
//  - post(): runs on the GUI thread, in arrival order, later when the
//    callback comes from another thread (right away on the GUI thread);
//  - call(): runs on the GUI thread and returns only when it has run, for
//    callbacks that must hand an answer back. From another thread it waits
//    for the GUI thread, so the GUI thread must not wait for that thread.
// Calls for a page that has gone are dropped.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace tallydesk {

template <typename Page> class CallbackRoute {
public:
    // Makes `page` the target of the route while this object lives (it is a
    // member of the page). One page per route at a time: a later page takes
    // the route over.
    explicit CallbackRoute(Page *page)
    {
        std::lock_guard lock(mutex());
        target() = page;
        self_ = page;
    }
    ~CallbackRoute()
    {
        std::lock_guard lock(mutex());
        if (target() == self_)
            target() = nullptr;
    }
    CallbackRoute(const CallbackRoute &) = delete;
    CallbackRoute &operator=(const CallbackRoute &) = delete;

    template <typename Fn> static void post(Fn &&fn)
    {
        if (onGuiThread()) {
            if (Page *page = guiTarget())
                std::forward<Fn>(fn)(*page);
            return;
        }
        std::unique_lock lock(mutex());
        Page *page = target();
        if (!page)
            return;
        // Queued events to one receiver run in the order they were posted;
        // the page's destruction removes what is still queued for it, and it
        // cannot start while the lock is held.
        QMetaObject::invokeMethod(page, [page, fn = std::forward<Fn>(fn)]() mutable { fn(*page); },
                                  Qt::QueuedConnection);
    }

    template <typename Fn> static void call(Fn &&fn)
    {
        if (onGuiThread()) {
            if (Page *page = guiTarget())
                std::forward<Fn>(fn)(*page);
            return;
        }
        std::unique_lock lock(mutex());
        Page *page = target();
        if (!page)
            return;
        // Queued like post(), then waited for without the lock: if the page
        // goes first, its queued call is dropped unrun, and so is the promise.
        auto promise = std::make_shared<std::promise<void>>();
        std::future<void> done = promise->get_future();
        QMetaObject::invokeMethod(
            page,
            [page, &fn, promise = std::move(promise)] {
                fn(*page);
                promise->set_value();
            },
            Qt::QueuedConnection);
        lock.unlock();
        try {
            done.get();
        } catch (const std::future_error &) {
        }
    }

private:
    static bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    // Set and cleared under the mutex; read under it from other threads.
    static std::atomic<Page *> &target()
    {
        static std::atomic<Page *> page = nullptr;
        return page;
    }
    // Pages are made and destroyed on the GUI thread, which therefore reads
    // the target without the lock: a collection calls back hundreds of
    // thousands of times a second.
    static Page *guiTarget() { return target().load(std::memory_order_relaxed); }

    Page *self_ = nullptr;
};

} // namespace tallydesk
