#pragma once

#include <atomic>

/** A value that one thread stores and other threads read without a lock.

    The engine reads parameter-derived values every sample while listeners on
    other threads write them. Each value is a single word published on its own;
    relaxed ordering is enough because no reader relies on two values changing
    together. Reads and writes look like plain assignments so DSP code stays
    readable. Any thread, lock-free.
*/
template <typename T>
class RelaxedAtomic
{
public:
    static_assert (std::atomic<T>::is_always_lock_free, "values shared with the audio thread must be lock-free");

    constexpr RelaxedAtomic (T initial = T {}) noexcept : value (initial) {}
    RelaxedAtomic (const RelaxedAtomic& other) noexcept : value (other.load()) {}

    RelaxedAtomic& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    RelaxedAtomic& operator= (const RelaxedAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }

    operator T() const noexcept { return load(); }

    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }
    T exchange (T newValue) noexcept { return value.exchange (newValue, std::memory_order_acq_rel); }

private:
    std::atomic<T> value;
};
