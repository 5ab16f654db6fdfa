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
#include <QEvent>
#include <QObject>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

// Qt is not built with ThreadSanitizer, which therefore does not see that a
// posted event is built before the GUI thread runs it. Under the sanitizer
// the route marks that edge itself, where a call is posted and where it
// arrives (CallbackRouteMailbox).
#if defined(__SANITIZE_THREAD__)
#define TALLYDESK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALLYDESK_THREAD_SANITIZER 1
#endif
#endif
#ifdef TALLYDESK_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tallydesk {

namespace detail {

// A call on its way to the GUI thread, built whole before it is posted, so
// that the mark of its posting comes after everything the sender wrote
// (QMetaObject::invokeMethod builds its event inside the posting call).
class RoutedCall : public QEvent {
public:
    RoutedCall() : QEvent(kind()) {}
    virtual void run() = 0;

    static QEvent::Type kind()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};

template <typename Fn> class RoutedCallOf final : public RoutedCall {
public:
    explicit RoutedCallOf(Fn fn) : fn_(std::move(fn)) {}
    void run() override { fn_(); }

private:
    Fn fn_;
};

// The receiver of a route's calls, living on the GUI thread. Events posted
// to one receiver run in the order they were posted, and its destruction
// drops those still queued.
class CallbackRouteMailbox : public QObject {
protected:
    // The one place a call leaves for the GUI thread.
    void send(std::unique_ptr<RoutedCall> call)
    {
#ifdef TALLYDESK_THREAD_SANITIZER
        __tsan_release(call.get());
#endif
        QCoreApplication::postEvent(this, call.release());
    }
    // And the one place it arrives. A call dropped unrun is destroyed on
    // the GUI thread after ~CallbackRoute took the lock that send() runs
    // under, which orders it after the sender.
    bool event(QEvent *event) override
    {
#ifdef TALLYDESK_THREAD_SANITIZER
        __tsan_acquire(event);
#endif
        if (event->type() != RoutedCall::kind())
            return QObject::event(event);
        static_cast<RoutedCall *>(event)->run();
        return true;
    }
};

} // namespace detail

template <typename Page> class CallbackRoute : public detail::CallbackRouteMailbox {
public:
    // Makes `page` the target of the route while this object lives (it is a
    // member of the page, made on the GUI thread). One page per route at a
    // time: a later page takes the route over.
    explicit CallbackRoute(Page *page) : page_(page)
    {
        std::lock_guard lock(mutex());
        target() = this;
    }
    ~CallbackRoute() override
    {
        std::lock_guard lock(mutex());
        if (target() == this)
            target() = nullptr;
    }

    template <typename Fn> static void post(Fn &&fn)
    {
        if (onGuiThread()) {
            if (CallbackRoute *route = guiTarget())
                std::forward<Fn>(fn)(*route->page_);
            return;
        }
        std::lock_guard lock(mutex());
        CallbackRoute *route = target();
        if (!route)
            return;
        // The route's destruction, which drops what is still queued for
        // it, cannot start while the lock is held.
        route->send(makeCall([page = route->page_, fn = std::forward<Fn>(fn)]() mutable { fn(*page); }));
    }

    template <typename Fn> static void call(Fn &&fn)
    {
        if (onGuiThread()) {
            if (CallbackRoute *route = guiTarget())
                std::forward<Fn>(fn)(*route->page_);
            return;
        }
        std::unique_lock lock(mutex());
        CallbackRoute *route = target();
        if (!route)
            return;
        // Queued like post(), then waited for without the lock: if the page
        // goes first, its queued call is dropped unrun, and so is the promise.
        auto promise = std::make_shared<std::promise<void>>();
        std::future<void> done = promise->get_future();
        route->send(makeCall([page = route->page_, &fn, promise = std::move(promise)] {
            fn(*page);
            promise->set_value();
        }));
        lock.unlock();
        try {
            done.get();
        } catch (const std::future_error &) {
        }
    }

private:
    template <typename Fn> static std::unique_ptr<detail::RoutedCall> makeCall(Fn &&fn)
    {
        return std::make_unique<detail::RoutedCallOf<std::decay_t<Fn>>>(std::forward<Fn>(fn));
    }
    static bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    // Set, cleared and read under the mutex.
    static CallbackRoute *&target()
    {
        static CallbackRoute *route = nullptr;
        return route;
    }
    static CallbackRoute *guiTarget()
    {
        std::lock_guard lock(mutex());
        return target();
    }

    Page *const page_;
};

} // namespace tallydesk
