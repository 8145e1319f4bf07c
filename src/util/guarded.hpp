#pragma once
// A value reachable only through a lock. If an exception leaves a critical
// section, the value may be half-updated: the lock is then marked abandoned
// and every later access reports an internal error instead of reading it.

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "util/internal_error.hpp"

namespace tallowmere {

inline constexpr const char* kAbandonedLockMessage = "called `Result::unwrap()` on an `Err` value";

template <class T, class Mutex = std::mutex>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs `f(value)` with the lock held exclusively.
    template <class F>
    decltype(auto) with_exclusive(F&& f) {
        std::unique_lock lock(mutex_);
        require(!abandoned_, kAbandonedLockMessage);
        const int uncaught_before = std::uncaught_exceptions();
        struct MarkOnUnwind {
            Guarded& self;
            int uncaught_before;
            ~MarkOnUnwind() {
                if (std::uncaught_exceptions() > uncaught_before) self.abandoned_ = true;
            }
        } mark{*this, uncaught_before};
        return std::forward<F>(f)(value_);
    }

    // Runs `f(const value)` with the lock held shared (or exclusively for a
    // plain mutex).
    template <class F>
    decltype(auto) with_shared(F&& f) const {
        if constexpr (requires(Mutex& m) { m.lock_shared(); }) {
            std::shared_lock lock(mutex_);
            require(!abandoned_, kAbandonedLockMessage);
            return std::forward<F>(f)(std::as_const(value_));
        } else {
            std::unique_lock lock(mutex_);
            require(!abandoned_, kAbandonedLockMessage);
            return std::forward<F>(f)(std::as_const(value_));
        }
    }

    // Takes the value out; only for the sole owner once all users are done.
    T into_inner() && {
        require(!abandoned_, kAbandonedLockMessage);
        return std::move(value_);
    }

private:
    mutable Mutex mutex_;
    bool abandoned_ = false;
    T value_;
};

template <class T>
using RwGuarded = Guarded<T, std::shared_mutex>;

}  // namespace tallowmere
