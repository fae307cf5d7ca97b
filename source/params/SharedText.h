#pragma once

#include <juce_core/juce_core.h>

#include <utility>

/** A text that several threads read and write: the preset path, the program
    name and category. A read copies the string (a reference count, no
    allocation) under a short lock; a write swaps the new one in and lets the
    old one go after the lock. It reads like a juce::String wherever one is
    expected and takes assignments of one.

    Threads: any thread except the audio thread (the lock is a spin lock held
    for a pointer copy, but the audio thread has no use for these texts).
*/
class SharedText
{
public:
    SharedText() = default;
    explicit SharedText (const char* initial) : text (initial) {}

    SharedText (const SharedText&) = delete;
    SharedText& operator= (const SharedText&) = delete;

    SharedText& operator= (const juce::String& newText)
    {
        juce::String previous (newText);
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            std::swap (text, previous);
        }
        return *this;
    }

    SharedText& operator= (const char* newText) { return *this = juce::String (newText); }

    juce::String get() const
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return text;
    }

    operator juce::String() const { return get(); }

    bool isEmpty() const { return get().isEmpty(); }
    bool isNotEmpty() const { return get().isNotEmpty(); }
    bool operator== (const juce::String& other) const { return get() == other; }
    bool operator!= (const juce::String& other) const { return get() != other; }
    bool operator== (const char* other) const { return get() == other; }
    bool operator!= (const char* other) const { return get() != other; }

private:
    mutable juce::SpinLock lock;
    juce::String text;
};
