/*
 * Calls a VST3 plug-in's IAudioProcessor directly with event lists prepared in advance. The
 * constructor gets the processor from the instance's component, setEvents translates MIDI bytes
 * into VST3 events, and each process call passes the same stored list again until setEvents
 * replaces it. SysEx events point into byte storage kept beside the list, so both are cleared and
 * refilled together. Calls that reach the processor do not check it, so isValid must hold first.
 */
#include "DirectProcess.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>

#include <cstring>

namespace kivhost::direct
{
namespace
{
namespace Vst = Steinberg::Vst;

/** An event list over storage filled before the audio thread runs. */
class FixedEventList : public Vst::IEventList
{
public:
    // Hands out the object without counting a reference, since addRef and release do nothing here.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Vst::IEventList::iid)
            || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives as long as the process calls; the plug-in only borrows it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    // The constant count fits an object that is a plain member of Impl: a plug-in's release can
    // never delete it.
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }

    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Vst::Event& e) override
    {
        // An index outside the list leaves the caller's event untouched.
        if (index < 0 || index >= (Steinberg::int32) events.size())
            return Steinberg::kResultFalse;
        e = events[(size_t) index];
        return Steinberg::kResultOk;
    }

    // Refuses additions, so a plug-in cannot grow the vector, which would allocate during
    // processing.
    Steinberg::tresult PLUGIN_API addEvent (Vst::Event&) override { return Steinberg::kResultFalse; }

    std::vector<Vst::Event> events;
    // Owns the bytes that the data events in the other vector point at.
    std::vector<std::vector<juce::uint8>> sysExBytes;
};

// Translates one MIDI message into a VST3 event. Messages with no case here, such as controllers
// and pitch bend, come back with known false. A SysEx event points into the element just added to
// sysExBytes, so the caller must have reserved room for every message beforehand.
Vst::Event eventOf (const BlockEvent& block, std::vector<std::vector<juce::uint8>>& sysExBytes, bool& known)
{
    Vst::Event e {};
    e.busIndex = 0;
    e.sampleOffset = block.frame;
    known = true;

    const auto& b = block.bytes;
    // An empty message gets status 0, which matches no case below.
    const int status = b.empty() ? 0 : b[0];
    const auto channel = (Steinberg::int16) (status & 0x0f);
    // Both end bytes are cut off, so at least two are needed and the last is taken to be F7: F0 7D
    // 01 F7 gives two data bytes, F0 F7 gives none.
    if (status == 0xf0 && b.size() >= 2)
    {
        // VST3 carries the bytes between F0 and F7.
        sysExBytes.emplace_back (b.begin() + 1, b.end() - 1);
        e.type = Vst::Event::kDataEvent;
        e.data.type = Vst::DataEvent::kMidiSysEx;
        e.data.size = (Steinberg::uint32) sysExBytes.back().size();
        e.data.bytes = sysExBytes.back().data();
    }
    else if ((status & 0xf0) == 0x90 && b.size() == 3 && b[2] > 0)
    {
        e.type = Vst::Event::kNoteOnEvent;
        // Velocity is scaled to 0 to 1, so 100 becomes about 0.787. The closing -1 means the note
        // has no ID, so it is matched by channel and pitch.
        e.noteOn = { channel, (Steinberg::int16) b[1], 0.0f, (float) b[2] / 127.0f, 0, -1 };
    }
    else if (((status & 0xf0) == 0x80 || (status & 0xf0) == 0x90) && b.size() == 3)
    {
        // A note-on with velocity 0 also lands here, because the case above asks for more than 0;
        // MIDI defines it as a note-off. The release velocity is always sent as 0.
        e.type = Vst::Event::kNoteOffEvent;
        e.noteOff = { channel, (Steinberg::int16) b[1], 0.0f, -1, 0.0f };
    }
    else if ((status & 0xf0) == 0xa0 && b.size() == 3)
    {
        e.type = Vst::Event::kPolyPressureEvent;
        e.polyPressure = { channel, (Steinberg::int16) b[1], (float) b[2] / 127.0f, -1 };
    }
    else
    {
        known = false;
    }
    return e;
}
} // namespace

struct Vst3Process::Impl
{
    Vst::IComponent* component = nullptr;
    // Holds a reference of its own from queryInterface, given back in the destructor; the
    // component above is only borrowed.
    Vst::IAudioProcessor* processor = nullptr;
    FixedEventList eventList;
    Vst::AudioBusBuffers inputBus {}, outputBus {};
};

Vst3Process::Vst3Process (juce::AudioPluginInstance& plugin) : impl (std::make_unique<Impl>())
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    impl->component = visitor.component;
    if (impl->component != nullptr)
        impl->component->queryInterface (Vst::IAudioProcessor::iid, (void**) &impl->processor);
}

Vst3Process::~Vst3Process()
{
    if (impl->processor != nullptr)
        impl->processor->release();
}

bool Vst3Process::isValid() const
{
    return impl->processor != nullptr;
}

void Vst3Process::setEvents (const BlockEvents& events)
{
    auto& list = impl->eventList;
    list.events.clear();
    list.sysExBytes.clear();
    // Pointers into sysExBytes stay valid: no reallocation after this.
    list.sysExBytes.reserve (events.size());
    for (const auto& event : events)
    {
        bool known = false;
        // The frame goes through as the sample offset, and the order of the events is kept, less
        // those not known.
        const auto e = eventOf (event, list.sysExBytes, known);
        if (known)
            list.events.push_back (e);
    }
}

int Vst3Process::process (float* const* inputs, float* const* outputs, int numFrames)
{
    auto& in = impl->inputBus;
    auto& out = impl->outputBus;
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = const_cast<float**> (inputs);
    out.channelBuffers32 = const_cast<float**> (outputs);

    // The fields not set below keep the null values of ProcessData's constructor: the plug-in gets
    // no parameter changes, output event list or process context.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numFrames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputEvents = &impl->eventList;
    return (int) impl->processor->process (data);
}

bool Vst3Process::setUpRateWithoutPreparing (double sampleRate, int maxFrames)
{
    // Goes to the processor alone, so the JUCE instance learns nothing of the new rate or block
    // size.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxFrames, sampleRate };
    return impl->processor->setupProcessing (setup) == Steinberg::kResultOk;
}
} // namespace kivhost::direct
