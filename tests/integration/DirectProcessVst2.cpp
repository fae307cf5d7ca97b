/*
 * Calls a VST2 plug-in's AEffect directly instead of through the framework's processBlock. The
 * constructor takes the effect pointer from the instance and runs one framework block, setEvents
 * builds the event list in storage owned by Impl, and process hands over that list and then the
 * audio. The list holds raw pointers into Impl's vectors, so it stays good until the next
 * setEvents call. process uses the effect unchecked, so isValid must hold first.
 */
#include "DirectProcess.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstring>

namespace kivhost::direct
{
struct Vst2Process::Impl
{
    // Borrowed from the plug-in instance, which must outlive this object; stays null if the
    // visitor meets no VST2 client.
    AEffect* effect = nullptr;
    std::vector<VstMidiEvent> midiEvents;
    std::vector<VstMidiSysexEvent> sysExEvents;
    std::vector<std::vector<char>> sysExBytes;
    // VstEvents ends in a list as long as numEvents says.
    std::vector<juce::uint8> list;
};

Vst2Process::Vst2Process (juce::AudioPluginInstance& plugin) : impl (std::make_unique<Impl>())
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
        AEffect* effect = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    impl->effect = visitor.effect;

    // The plug-in asks the host for its time record in every block, and the
    // framework's host fills that record only in a block of its own.
    juce::AudioBuffer<float> buffer (2, 1);
    buffer.clear();
    juce::MidiBuffer none;
    plugin.processBlock (buffer, none);
}

Vst2Process::~Vst2Process() = default;

bool Vst2Process::isValid() const
{
    return impl->effect != nullptr && impl->effect->processReplacing != nullptr;
}

void Vst2Process::setEvents (const BlockEvents& events)
{
    auto& d = *impl;
    d.midiEvents.clear();
    d.sysExEvents.clear();
    d.sysExBytes.clear();
    // Pointers into these stay valid: no reallocation after this.
    d.midiEvents.reserve (events.size());
    d.sysExEvents.reserve (events.size());
    d.sysExBytes.reserve (events.size());

    std::vector<VstEvent*> pointers;
    for (const auto& event : events)
    {
        // SysEx is recognised by its first byte and sent whole, F0 included, from a copy that
        // outlives the caller's events.
        if (! event.bytes.empty() && event.bytes[0] == 0xf0)
        {
            d.sysExBytes.emplace_back (event.bytes.begin(), event.bytes.end());
            VstMidiSysexEvent e {};
            e.type = kVstSysExType;
            e.byteSize = sizeof (e);
            e.deltaFrames = event.frame;
            e.dumpBytes = (decltype (e.dumpBytes)) event.bytes.size();
            e.sysexDump = d.sysExBytes.back().data();
            d.sysExEvents.push_back (e);
            pointers.push_back (reinterpret_cast<VstEvent*> (&d.sysExEvents.back()));
        }
        else if (! event.bytes.empty() && event.bytes.size() <= 4)
        {
            // Only one to four bytes fit midiData. A three-byte message such as 90 3C 64 leaves
            // the fourth byte zero; empty events and longer ones without F0 are dropped.
            VstMidiEvent e {};
            e.type = kVstMidiType;
            e.byteSize = sizeof (e);
            e.deltaFrames = event.frame;
            std::memcpy (e.midiData, event.bytes.data(), event.bytes.size());
            d.midiEvents.push_back (e);
            pointers.push_back (reinterpret_cast<VstEvent*> (&d.midiEvents.back()));
        }
    }

    // The struct's size covers the header fields, and one pointer per event is added: three events
    // add 24 bytes where pointers take eight.
    d.list.assign (sizeof (VstEvents) + pointers.size() * sizeof (VstEvent*), 0);
    auto* list = reinterpret_cast<VstEvents*> (d.list.data());
    list->numEvents = (int) pointers.size();
    // An empty list has no data to copy from (memcpy takes no null source).
    if (! pointers.empty())
        std::memcpy (list->events, pointers.data(), pointers.size() * sizeof (VstEvent*));
}

void Vst2Process::process (float* const* inputs, float* const* outputs, int numFrames)
{
    auto* effect = impl->effect;
    auto* list = reinterpret_cast<VstEvents*> (impl->list.data());
    // Before the first setEvents the storage is empty and its data pointer may be null; then only
    // audio is processed.
    if (list != nullptr && list->numEvents > 0)
        effect->dispatcher (effect, effProcessEvents, 0, 0, list, 0.0f);
    effect->processReplacing (effect, const_cast<float**> (inputs), const_cast<float**> (outputs), numFrames);
}
} // namespace kivhost::direct
