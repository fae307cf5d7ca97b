/*
 * Translates between the processor's parameters, which JUCE holds as 0 to 1, and the ids, plain
 * values, texts and events that CLAP exchanges. The constructor fills entries in the processor's
 * parameter order, so a parameter index is also an index into entries and pending, while indexById
 * serves lookups by host id. Host values enter through applyHostValue. Other changes arrive in the
 * listener callbacks, which set bits in pending, and writeChanges later turns those bits into
 * output events. What the queue refuses stays pending for the next call.
 */
#include "formats/clap/ClapParameterBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/** Whether a typed text names a value: every text the parameters show starts
    with a number ("0.37", "-6.00 dB", "1/4T", ".5") or is "-INF dB". Anything
    else would be read as 0 by the framework, which a host must not take for
    an answer. */
bool readsAsValue (const juce::String& text)
{
    // One leading sign is skipped before the tests: "+.5" passes on the point followed by a digit,
    // "-INF dB" on "inf", while "Off" and a lone "-" fail.
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    if (juce::CharacterFunctions::isDigit (*p))
        return true;
    if (*p == '.' && juce::CharacterFunctions::isDigit (p[1]))
        return true;
    return juce::String (p).startsWithIgnoreCase ("inf");
}

void copyText (const juce::String& text, char* destination, size_t capacity)
{
    if (capacity == 0)
        return;
    // copyToUTF8 never splits a character and always terminates.
    text.copyToUTF8 (destination, capacity);
}
} // namespace

//==============================================================================
clap_id ClapParameterBridge::idForIdentifier (const juce::String& identifier)
{
    // Clearing the top bit keeps ids within 0 to 0x7fffffff, so a hash of -1 gives 0x7fffffff. The
    // id comes from the text alone, so renaming an identifier changes the id the host knows.
    return (clap_id) ((juce::uint32) identifier.hashCode() & 0x7fffffffu);
}

ClapParameterBridge::ClapParameterBridge (juce::AudioProcessor& p, std::function<void()> listener)
    : processor (p), changeListener (std::move (listener))
{
    const auto& parameters = processor.getParameters();
    entries.reserve ((size_t) parameters.size());

    for (int index = 0; index < parameters.size(); ++index)
    {
        Entry entry;
        entry.parameter = parameters[index];
        entry.ranged = dynamic_cast<juce::RangedAudioParameter*> (entry.parameter);

        // A parameter without an ID of its own is named by its position, so its id shifts when
        // parameters are inserted before it.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (entry.parameter))
            entry.identifier = hosted->getParameterID();
        else
            entry.identifier = juce::String (index);

        entry.id = idForIdentifier (entry.identifier);
        // Needs parameter and ranged filled in already. The result is kept because working it out
        // can mean asking for up to 1025 texts.
        entry.stepFlags = stepFlagsOf (entry);
        entries.push_back (entry);
    }

    // Two identifiers with the same hash would make one of them unreachable;
    // the test host pins the ids, so a clash shows up there long before a user
    // could meet it. Resolve it deterministically all the same.
    std::vector<clap_id> used;
    for (auto& entry : entries)
    {
        // The earlier entry keeps its id and the later one moves up: if two hash to 41, the second
        // becomes 42, or 43 if 42 is already used. The mask wraps the search round to 0 at the
        // top.
        while (entry.id == kivclap::invalidId || std::find (used.begin(), used.end(), entry.id) != used.end())
        {
            jassertfalse;
            entry.id = (entry.id + 1) & 0x7fffffffu;
        }
        used.push_back (entry.id);
    }

    indexById.reserve (entries.size());
    for (size_t index = 0; index < entries.size(); ++index)
        indexById.emplace_back (entries[index].id, (int) index);
    // find searches by halves and relies on this order.
    std::sort (indexById.begin(), indexById.end());

    // One slot of flags per entry, under the same index. Atomics cannot be moved, hence a fixed
    // array and not a growing vector.
    pending = std::make_unique<std::atomic<uint32_t>[]> (entries.size());
    for (size_t index = 0; index < entries.size(); ++index)
        pending[index] = 0;

    // Registered last, since a callback may use entries and pending as soon as the listener is
    // known.
    processor.addListener (this);
}

ClapParameterBridge::~ClapParameterBridge()
{
    processor.removeListener (this);
}

//==============================================================================
uint32_t ClapParameterBridge::stepFlagsOf (const Entry& entry)
{
    if (entry.ranged == nullptr)
        return 0;

    const auto& range = entry.ranged->getNormalisableRange();
    const auto isWhole = [] (float value) { return std::isfinite (value) && value == std::floor (value); };
    // A range wider than 1 with whole ends counts as stepped even with no interval, such as 0 to
    // 127. A plain 0 to 1 range does not, since it is usually continuous; an on/off parameter gets
    // in through the discrete test below.
    const bool wholeRange = isWhole (range.start) && isWhole (range.end) && range.end - range.start > 1.0f
                         && (range.interval == 0.0f || range.interval == 1.0f);
    const bool discrete = entry.parameter->isDiscrete() && range.interval >= 1.0f && isWhole (range.interval);
    if (! wholeRange && ! discrete)
        return 0;

    // CLAP hosts offer an enum's steps by name; a step whose text is a number
    // (digits, a sign or a point first, whatever unit follows) names no choice.
    const auto steps = (int) std::lround ((range.end - range.start) / juce::jmax (1.0f, range.interval));
    // Long ranges skip the text check: 0 to 20000 is reported as stepped without 20001 texts being
    // made.
    if (steps > 1024)
        return kivclap::paramIsStepped;

    for (int step = 0; step <= steps; ++step)
    {
        const auto plain = range.start + (float) step * juce::jmax (1.0f, range.interval);
        const auto text = entry.parameter->getText (entry.ranged->convertTo0to1 (plain), 64).trim();
        // A single empty or number-like text rules out the enum flag, so a 0 to 127 range that
        // shows "0" ends at its first step.
        if (text.isEmpty() || juce::String ("0123456789+-.").containsChar (text[0]))
            return kivclap::paramIsStepped;
    }
    return kivclap::paramIsStepped | kivclap::paramIsEnum;
}

const ClapParameterBridge::Entry* ClapParameterBridge::find (clap_id id) const
{
    // Positions are never negative, so the pair (id, 0) sorts no later than the stored pair with
    // that id, and the search lands on it if it exists.
    const auto found = std::lower_bound (indexById.begin(), indexById.end(), std::make_pair (id, 0));
    if (found == indexById.end() || found->first != id)
        return nullptr;
    return &entries[(size_t) found->second];
}

double ClapParameterBridge::toPlain (const Entry& entry, float normalised) const
{
    if (entry.ranged != nullptr)
        return (double) entry.ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    return (double) juce::jlimit (0.0f, 1.0f, normalised);
}

float ClapParameterBridge::toNormalised (const Entry& entry, double plain) const
{
    // NaN would slip through jlimit, as its comparisons are all false. Non-finite input becomes 0
    // and is then clamped, so a range of 20 to 20000 yields 20.
    if (! std::isfinite (plain))
        plain = 0.0;

    if (entry.ranged != nullptr)
    {
        const auto& range = entry.ranged->getNormalisableRange();
        return entry.ranged->convertTo0to1 (juce::jlimit (range.start, range.end, (float) plain));
    }
    return juce::jlimit (0.0f, 1.0f, (float) plain);
}

bool ClapParameterBridge::getInfo (uint32_t index, clap_param_info& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = entries[index];
    auto& parameter = *entry.parameter;

    // Clears the fields not set below, such as the module path, so the host reads no leftovers.
    std::memset (&info, 0, sizeof (info));
    info.id = entry.id;
    info.cookie = nullptr;

    uint32_t flags = entry.stepFlags;
    if (parameter.isAutomatable())
        flags |= kivclap::paramIsAutomatable;
    info.flags = flags;

    // getName limits characters and copyText limits bytes, so a name with multi-byte characters
    // may be shortened a second time.
    copyText (parameter.getName ((int) kivclap::nameSize - 1), info.name, sizeof (info.name));

    if (entry.ranged != nullptr)
    {
        const auto& range = entry.ranged->getNormalisableRange();
        info.min_value = (double) range.start;
        info.max_value = (double) range.end;
    }
    else
    {
        info.min_value = 0.0;
        info.max_value = 1.0;
    }
    // JUCE gives the default as 0 to 1; the host expects it in the same units as min_value and
    // max_value.
    info.default_value = toPlain (entry, parameter.getDefaultValue());
    return true;
}

bool ClapParameterBridge::getValue (clap_id id, double& plainValue) const
{
    const auto* entry = find (id);
    if (entry == nullptr)
        return false;

    plainValue = toPlain (*entry, entry->parameter->getValue());
    return true;
}

bool ClapParameterBridge::valueToText (clap_id id, double plainValue, char* buffer, uint32_t capacity) const
{
    const auto* entry = find (id);
    if (entry == nullptr || buffer == nullptr || capacity == 0)
        return false;

    // The label is added after getText has applied its limit, and copyText cuts the whole again.
    // "-6.00" with the label "dB" needs 9 bytes; a capacity of 8 leaves "-6.00 d".
    auto text = entry->parameter->getText (toNormalised (*entry, plainValue), (int) capacity - 1);
    const auto label = entry->parameter->getLabel();
    if (label.isNotEmpty())
        text << " " << label;

    copyText (text, buffer, capacity);
    return true;
}

bool ClapParameterBridge::textToValue (clap_id id, const char* text, double& plainValue) const
{
    const auto* entry = find (id);
    if (entry == nullptr || text == nullptr)
        return false;

    const auto input = juce::String::fromUTF8 (text).trim();
    if (! readsAsValue (input))
        return false;

    plainValue = toPlain (*entry, entry->parameter->getValueForText (input));
    return true;
}

//==============================================================================
void ClapParameterBridge::applyHostValue (clap_id id, double plainValue)
{
    const auto* entry = find (id);
    if (entry == nullptr)
        return;

    const auto normalised = toNormalised (*entry, plainValue);
    // A repeated value ends here, so listeners are not notified for nothing.
    if (entry->parameter->getValue() == normalised)
        return;

    // setValueNotifyingHost calls this object's own listener method before it returns, so the
    // guard must stand first. Otherwise the host's value would be recorded and sent back to it as
    // a change of ours.
    const ScopedHostChange hostChange (*this);
    entry->parameter->setValueNotifyingHost (normalised);
}

void ClapParameterBridge::writeChanges (const clap_output_events* out, uint32_t time)
{
    // Cleared before the slots are read: a change that arrives during the scan sets it again and
    // is found by the next call. Clearing it afterwards could lose that change.
    if (! anyPending.exchange (false))
        return;

    // A missing queue counts as a refusal, so the flags survive until a call that can deliver
    // them.
    const auto push = [out] (const clap_event_header& header) {
        return out != nullptr && out->try_push != nullptr && out->try_push (out, &header);
    };

    for (size_t index = 0; index < entries.size(); ++index)
    {
        const auto flags = pending[index].exchange (0);
        if (flags == 0)
            continue;

        const auto& entry = entries[index];
        uint32_t unsent = flags;

        if ((flags & pendingGestureBegin) != 0)
        {
            clap_event_param_gesture gesture {};
            gesture.header = { sizeof (gesture), time, kivclap::coreEventSpaceId, kivclap::eventParamGestureBegin, 0 };
            gesture.param_id = entry.id;
            if (push (gesture.header))
                unsent &= ~(uint32_t) pendingGestureBegin;
        }

        // The value waits if its gesture begin was refused, so the host does not see it outside
        // the gesture. With no begin pending it goes straight out.
        if ((flags & pendingValue) != 0 && (unsent & pendingGestureBegin) == 0)
        {
            clap_event_param_value value {};
            value.header = { sizeof (value), time, kivclap::coreEventSpaceId, kivclap::eventParamValue, 0 };
            value.param_id = entry.id;
            value.cookie = nullptr;
            // In CLAP, -1 matches any note, port, channel or key, so the value applies to the
            // parameter as a whole and not to one voice.
            value.note_id = -1;
            value.port_index = -1;
            value.channel = -1;
            value.key = -1;
            // The value is read now, not when it changed: moves to 0.2, 0.5 and 0.7 between two
            // calls leave as one event carrying 0.7.
            value.value = toPlain (entry, entry.parameter->getValue());
            if (push (value.header))
                unsent &= ~(uint32_t) pendingValue;
        }

        // The end goes last. If begin was taken but the value refused, value and end both stay
        // pending, and the next call sends them in that order.
        if ((flags & pendingGestureEnd) != 0 && (unsent & (pendingGestureBegin | pendingValue)) == 0)
        {
            clap_event_param_gesture gesture {};
            gesture.header = { sizeof (gesture), time, kivclap::coreEventSpaceId, kivclap::eventParamGestureEnd, 0 };
            gesture.param_id = entry.id;
            if (push (gesture.header))
                unsent &= ~(uint32_t) pendingGestureEnd;
        }

        // A full output queue keeps what it could not take for the next call.
        if (unsent != 0)
        {
            // Merged, not stored, because new flags may have been set in the slot since the
            // exchange above. anyPending must be raised again too, or the next call would return
            // at once.
            pending[index].fetch_or (unsent);
            anyPending = true;
        }
    }
}

//==============================================================================
void ClapParameterBridge::markPending (int parameterIndex, uint32_t flags)
{
    if (inHostChange || parameterIndex < 0 || (size_t) parameterIndex >= entries.size())
        return;

    // The slot is written before anyPending, so a writeChanges call that sees anyPending also
    // finds the flag.
    pending[(size_t) parameterIndex].fetch_or (flags);
    anyPending = true;

    // During a process call the change is recorded without calling the listener. An empty listener
    // is skipped, since calling it would throw.
    if (! inProcessCall && changeListener)
        changeListener();
}

void ClapParameterBridge::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // The new value is not stored; writeChanges asks the parameter for it when the event is built.
    markPending (parameterIndex, pendingValue);
}

void ClapParameterBridge::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    markPending (parameterIndex, pendingGestureBegin);
}

void ClapParameterBridge::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    markPending (parameterIndex, pendingGestureEnd);
}
