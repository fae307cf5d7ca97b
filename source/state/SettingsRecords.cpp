#include "state/SettingsRecords.h"

#include "samples/BoundedFileReader.h"
#include "state/SafeXml.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

juce::Result couldNotWrite (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("Could not write " + file.getFullPathName() + ": " + reason);
}

//==============================================================================
namespace
{
/** The last stamp given or believed in this process. */
std::atomic<juce::int64> lastStamp { 0 };

/** What a test set this process's clock off by. */
std::atomic<juce::int64> testOffset { 0 };

/** Moves the clock on to a stamp believed, so that a change made after it
    was seen is stamped after it. */
void observeStamp (juce::int64 stamp)
{
    auto last = lastStamp.load();
    while (stamp > last && ! lastStamp.compare_exchange_weak (last, stamp))
    {
    }
}
} // namespace

juce::int64 SettingsClock::now()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count()
         + testOffset.load();
}

juce::String SettingsClock::timeOf (juce::int64 stamp)
{
    return juce::Time (stamp / 1000).toISO8601 (true);
}

void SettingsClock::setOffsetForTests (juce::int64 offset)
{
    testOffset = offset;
}

juce::int64 SettingsClock::next()
{
    const auto clock = now();
    auto last = lastStamp.load();
    for (;;)
    {
        // A clock stepped back (set right after it ran fast, or set wrong)
        // leaves the stamps given and believed before the step ahead of it,
        // where every process orders them as none: going on from them, every
        // change made until the clock catches up would be ordered as none
        // too. The stamps start again from the clock.
        const auto from = last > clock + aheadAllowed ? clock - 1 : last;
        const auto next = juce::jmax (clock, from + 1);
        if (lastStamp.compare_exchange_weak (last, next))
            return next;
    }
}

juce::int64 SettingsClock::read (const juce::String& text)
{
    return isWholeNumber (text) ? believed (text.getLargeIntValue()) : 0;
}

juce::int64 SettingsClock::believed (juce::int64 stamp)
{
    // A stamp later than a moment from now comes from a clock that ran
    // ahead, or from a hand: believed, it would outlive every change made
    // after it was read. It counts as none, older than every change. The
    // bound is the machine's clock alone: measured from the last stamp
    // believed, stamps that climb a moment at a time would carry the
    // clock as far ahead as they go.
    if (stamp <= 0 || stamp > now() + aheadAllowed)
        return 0;
    observeStamp (stamp);
    return stamp;
}

bool SettingsClock::isWholeNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 18 && text.containsOnly ("0123456789");
}

SettingsRecord SettingsRecord::madeNow (const juce::String& key, const std::optional<juce::String>& value)
{
    const auto stamp = SettingsClock::next();
    return { key, value, stamp, stamp, false, std::nullopt };
}

bool isNewer (const SettingsRecord& change, const SettingsRecord* entry)
{
    if (entry == nullptr)
        return true;
    if (change.stamp != entry->stamp)
        return change.stamp > entry->stamp;
    // Two stamps ahead of this clock: as none against every stamp believed,
    // and between them in the order they were given (by a clock that ran
    // ahead, which gave them in the order of its changes).
    if (change.isStampedAhead() && entry->storedStamp > 0 && change.storedStamp != entry->storedStamp)
        return change.storedStamp > entry->storedStamp;
    // One stamp for two changes: a removal comes before a value, values in
    // the order of their texts.
    if (change.value.has_value() != entry->value.has_value())
        return change.value.has_value();
    return change.value.has_value() && change.value->compare (*entry->value) > 0;
}

//==============================================================================
const SettingsRecord* SettingsValues::find (const juce::String& key) const
{
    const auto found = positions.find (key.toLowerCase());
    return found == positions.end() ? nullptr : &entries[found->second];
}

void SettingsValues::put (const SettingsRecord& record)
{
    const auto lower = record.key.toLowerCase();
    if (const auto found = positions.find (lower); found != positions.end())
    {
        auto& entry = entries[found->second];
        entry.value = record.value;
        entry.stamp = record.stamp;
        entry.storedStamp = record.storedStamp;
        return;
    }
    positions.emplace (lower, entries.size());
    entries.push_back ({ record.key, record.value, record.stamp, record.storedStamp, false, std::nullopt });
}

bool SettingsValues::applies (const SettingsRecord& record, const SettingsRecord* entry, const SettingsValues& asRead)
{
    // A change kept by an earlier version knows no time of its own: it
    // holds where nothing newer stamped its key and the key still holds
    // what it saw.
    // One stamped ahead of this clock over another is ordered by the stamps.
    const bool bothAhead = record.isStampedAhead() && entry != nullptr && entry->isStampedAhead();
    if (record.checksSeen && (entry == nullptr || entry->stamp == 0) && ! bothAhead)
    {
        const auto* read = asRead.find (record.key);
        return (read != nullptr ? read->value : std::nullopt) == record.seen
            && ! (entry != nullptr && entry->value == record.value && entry->stamp >= record.stamp);
    }
    return isNewer (record, entry);
}

bool SettingsValues::apply (const SettingsRecord& record, const SettingsValues& asRead)
{
    if (! applies (record, find (record.key), asRead))
        return false;
    put (record);
    return true;
}

int SettingsValues::countValues() const
{
    return (int) std::count_if (entries.begin(), entries.end(), [] (const SettingsRecord& entry) { return entry.value.has_value(); });
}

juce::StringPairArray SettingsValues::toProperties() const
{
    // The framework's own set looks every key up in a list: a map adds them
    // all in n log n.
    std::map<juce::String, juce::String> byKey;
    for (const auto& entry : entries)
        if (entry.value.has_value())
            byKey.emplace (entry.key, *entry.value);
    juce::StringPairArray properties (true);
    properties.addMap (byKey);
    return properties;
}

//==============================================================================
SettingsValues::Read SettingsValues::read (const juce::File& file, const SettingsLimits& limits, SettingsValues& values, juce::String& why)
{
    values = {};
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.settingsBytes, text);
    // A folder at the name is no file to read; the write will say it cannot replace it.
    if (status == BoundedFileReader::Status::missing)
        return Read::missing;
    if (status != BoundedFileReader::Status::ok)
    {
        why = BoundedFileReader::describe (status);
        return Read::unsound;
    }
    if (text.isEmpty())
        return Read::sound;

    const auto document = SafeXml::parse (text);
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
    {
        why = "is no settings document";
        return Read::unsound;
    }
    if (document->getNumChildElements() > limits.settingsKeys)
    {
        why = "holds more than " + juce::String (limits.settingsKeys) + " values";
        return Read::unsound;
    }

    // As the framework reads the document: a value with a child element is
    // that element's text; a later value of the same key replaces it. A
    // removal stands where it is newer than the value.
    for (auto* element : document->getChildIterator())
    {
        const bool isValue = element->hasTagName ("VALUE");
        if (! isValue && ! element->hasTagName ("REMOVED"))
            continue;
        SettingsRecord record;
        record.key = element->getStringAttribute ("name");
        const auto changed = element->getStringAttribute ("changed");
        record.storedStamp = SettingsClock::isWholeNumber (changed) ? changed.getLargeIntValue() : 0;
        record.stamp = SettingsClock::believed (record.storedStamp);
        // A removal is kept with the stamp it was written with, believed
        // or not: another process's clock may be right where this one's is
        // behind.
        if (record.key.isEmpty() || (! isValue && record.storedStamp == 0))
            continue;
        if (isValue)
        {
            auto* child = element->getFirstChildElement();
            record.value = child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                            : element->getStringAttribute ("val");
        }
        const auto* held = values.find (record.key);
        if (held == nullptr || (isValue && held->value.has_value()) || isNewer (record, held))
            values.put (record);
    }
    return Read::sound;
}

juce::MemoryBlock SettingsValues::document (bool compact, int maxElements) const
{
    // The framework's settings document, element for element: a value that
    // is itself XML is kept as a child element. Its reader passes over the
    // stamps and the removals.
    juce::XmlElement document ("PROPERTIES");
    std::vector<const SettingsRecord*> removals;
    for (const auto& entry : entries)
    {
        if (! entry.value.has_value())
        {
            if (entry.storedStamp > 0)
                removals.push_back (&entry);
            continue;
        }
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", entry.key);
        if (auto child = SafeXml::parse (*entry.value))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", *entry.value);
        // Each stamp as it was read: a writer whose clock disagrees writes
        // back what it did not change as it found it.
        if (entry.storedStamp > 0)
            element->setAttribute ("changed", juce::String (entry.storedStamp));
    }
    // The newest removals, as many as a reader takes beside the values (an
    // earlier version reads no more elements than values), in the order of
    // the changes: those stamped ahead of the clock, as none, go first.
    const auto room = (size_t) juce::jmax (0, juce::jmin (maxRemovalsKept, maxElements - document.getNumChildElements()));
    std::sort (removals.begin(), removals.end(), [] (const SettingsRecord* a, const SettingsRecord* b) {
        return a->stamp != b->stamp ? a->stamp > b->stamp : a->storedStamp > b->storedStamp;
    });
    for (size_t i = 0; i < juce::jmin (room, removals.size()); ++i)
    {
        auto* element = document.createNewChildElement ("REMOVED");
        element->setAttribute ("name", removals[i]->key);
        element->setAttribute ("changed", juce::String (removals[i]->storedStamp));
    }
    juce::MemoryOutputStream text;
    document.writeTo (text, compact ? juce::XmlElement::TextFormat().singleLine() : juce::XmlElement::TextFormat());
    return text.getMemoryBlock();
}

juce::Result SettingsValues::documentWithin (const juce::File& file, const SettingsLimits& limits, juce::MemoryBlock& text) const
{
    if (countValues() > limits.settingsKeys)
        return couldNotWrite (file, "it would hold more than " + juce::String (limits.settingsKeys) + " values");
    text = document (false, limits.settingsKeys);
    if ((juce::int64) text.getSize() > limits.settingsBytes)
        text = document (true, limits.settingsKeys);
    if ((juce::int64) text.getSize() > limits.settingsBytes)
        return couldNotWrite (file, "it would be larger than " + juce::String (limits.settingsBytes) + " bytes");
    return juce::Result::ok();
}
