#pragma once
// The one mechanism for records shared between threads: a value and the lock
// that guards it, so no caller can touch one without the other. Writers
// change the value inside write(); readers take a consistent copy with
// snapshot() or copy just what they need inside read(). std::mutex rather
// than QMutex so ThreadSanitizer sees the synchronisation.
//
// NotifyGate keeps at most one "new record" notification in flight towards a
// slow receiver: the producer posts only when arm() succeeds, the receiver
// calls release() once it has taken its copy. Latest record wins; nothing
// queues up behind a busy user interface.

#include <atomic>
#include <mutex>
#include <utility>

template <typename T> class Guarded
{
public:
    Guarded() = default;
    explicit Guarded(T initial)
        : value_(std::move(initial))
    { }
    // The owner may be destroyed on another thread than the last writer's
    // (a worker deleted on its own thread): taking the lock once orders the
    // destruction after that write.
    ~Guarded() { std::lock_guard<std::mutex> lock(mutex_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <typename F> decltype(auto) write(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(value_);
    }

    template <typename F> decltype(auto) read(F&& f) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const T&>(value_));
    }

    T snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

    void set(T v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex mutex_;
    T value_ {};
};

class NotifyGate
{
public:
    // True when no notification is outstanding; the caller then notifies.
    bool arm() { return !pending_.exchange(true, std::memory_order_acq_rel); }
    void release() { pending_.store(false, std::memory_order_release); }
    bool pending() const { return pending_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> pending_ { false };
};
