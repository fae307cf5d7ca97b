// The slice MIDI file: its bytes for the documented example, the tempo, and no
// file (and no drag) for what cannot be exported.
#include "MappingFixture.h"

#include "EditorTestSupport.h"
#include "mapping/KivMidiExportUi.h"
#include "mapping/SliceMidiFile.h"
#include "params/ParamHelper.h"

using namespace mappingtest;

namespace
{
// Builds on the shared mapping fixture, so its core, dialog, loader and temporary folder are there
// before a test body runs. The two pointers below stay null until sliceALoopInTwo() has succeeded.
struct SliceMidi : public MappingFixture
{
    /** A second of loop.wav on key 60 sliced in two at its middle, the tempo
        at 120 and the MIDI files going into the test's folder. */
    void sliceALoopInTwo()
    {
        // A constant level is enough here, because the exported notes depend on frame positions,
        // rate and tempo and not on what the sample sounds like.
        const auto file = writeWave (folder.getChildFile ("loop.wav"), 44100, [] (int) { return 0.1f; });
        first = addZone (file, 60, 60, 60);
        dialog().addSliceAt (first, 22050);
        waitForLoads();
        // A fatal assertion leaves just this helper and not the calling test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, otherwise they would go on with second still
        // null.
        ASSERT_EQ (zoneCount(), 2);
        second = zoneAt (1);
        core->getParamHelper()->tempo = 120.0f;
        dialog().midiExportFolder = folder;
    }

    MappedSample* first = nullptr;
    MappedSample* second = nullptr;
};

// The result of the read is dropped: a file that cannot be opened gives an empty block, which the
// caller's size check then reports.
juce::MemoryBlock bytesOf (const juce::String& path)
{
    juce::MemoryBlock block;
    juce::File (path).loadFileAsData (block);
    return block;
}

// Traces one export to the byte. At 120 beats a minute and 960 ticks a beat a second lasts 1920
// ticks, so half a second of 22050 frames is 960 ticks, written as the variable-length pair 0x87
// 0x40 (7 * 128 + 64).
TEST_F (SliceMidi, TwoSlicesAtTempo120WriteTheDocumentedFortyFourBytes)
{
    ASSERT_NO_FATAL_FAILURE (sliceALoopInTwo());
    // The last frame is 44099. With the end at 44100 the second slice is exactly 22050 frames long
    // and its note exactly 960 ticks.
    second->endsample = 44100; // the slice's documented end, past the last frame

    juce::String path;
    ASSERT_TRUE (dialog().createSliceMidiFile (second, path));
    ASSERT_TRUE (path.isNotEmpty());
    EXPECT_TRUE (juce::File (path).isAChildOf (folder));
    EXPECT_EQ (juce::File (path).getFileExtension(), juce::String (".mid"));
    // Just the length of the name is checked, so the test holds whatever name the export picks.
    EXPECT_EQ (juce::File (path).getFileNameWithoutExtension().length(), 32);

    // The header chunk takes 14 bytes: format 1, one track, 0x03c0 = 960 ticks a quarter. The
    // track chunk has 8 bytes of header and 22 of events: key 60 on and off, key 61 on at the same
    // tick and off, then the end-of-track event. 14 + 8 + 22 = 44.
    const unsigned char expected[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0, 'M', 'T', 'r', 'k', 0, 0, 0, 22,
                                       0x00, 0x90, 0x3c, 0x7f, 0x87, 0x40, 0x80, 0x3c, 0x7f, 0x00, 0x90, 0x3d, 0x7f,
                                       0x87, 0x40, 0x80, 0x3d, 0x7f, 0x00, 0xff, 0x2f, 0x00 };
    const auto bytes = bytesOf (path);
    // Has to be fatal and come first, since memcmp would read past the end of a shorter file.
    ASSERT_EQ (bytes.getSize(), sizeof (expected));
    EXPECT_EQ (std::memcmp (bytes.getData(), expected, sizeof (expected)), 0);
}

TEST (SliceMidiTicks, FollowTheTempoAndTheSlicesRate)
{
    // The second argument is ticks per second: tempo * 960 / 60, hence the factor 16. One second
    // at tempo 90 is 90 * 16 = 1440 ticks.
    EXPECT_EQ (SliceMidiFile::tickOf (44100, 90.0f * 16.0f, 44100.0f), 1440);
    EXPECT_EQ (SliceMidiFile::tickOf (22050, 120.0f * 16.0f, 44100.0f), 960);
    EXPECT_EQ (SliceMidiFile::tickOf (48000, 120.0f * 16.0f, 48000.0f), 1920);
    EXPECT_EQ (SliceMidiFile::tickOf (100, 120.0f * 16.0f, 0.0f), 0) << "no rate, no time";

    // Overlapping slices: two note-ons in a row, the second without its status byte.
    MappedSample a, b;
    // These zones have no sample loaded; the sequence is built from root key, start and end. a
    // runs from tick 0 to 1920, and b begins at 960 while a still sounds.
    a.rootkey = 60, a.startsample = 0, a.endsample = 44100;
    b.rootkey = 62, b.startsample = 22050, b.endsample = 66150;
    const auto sequence = SliceMidiFile::makeSequence ({ &a, &b }, 120.0f);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (sequence);
    juce::MemoryOutputStream out;
    ASSERT_TRUE (midi.writeTo (out, 1));
    // Skips the 14 bytes of the file header and the 8 of the track header, so data points at the
    // first event's delta time.
    const auto* data = static_cast<const unsigned char*> (out.getData()) + 22;
    // After the delta 0x87 0x40 comes 0x3e directly: a message with the same status as the one
    // before leaves its status byte out. The comparison ends here, so the later note-offs are not
    // covered.
    const unsigned char track[] = { 0x00, 0x90, 0x3c, 0x7f, 0x87, 0x40, 0x3e, 0x7f };
    EXPECT_EQ (std::memcmp (data, track, sizeof (track)), 0);
}

TEST_F (SliceMidi, NoFileAndNoDragForANonSliceOrAFailedWrite)
{
    const auto file = writeWave (folder.getChildFile ("one.wav"), 44100, [] (int) { return 0.1f; });
    auto* whole = addZone (file, 60, 60, 60);
    dialog().midiExportFolder = folder;
    // Counted before any gesture, so the last check sees precisely the files the gestures added.
    const auto before = folder.findChildFiles (juce::File::findFiles, false, "*.mid").size();

    KivMidiExportUi button (&dialog());
    juce::StringArray dragged;
    // Stands in for the system's drag, which a headless run cannot carry out, and collects the
    // files that would have been handed over.
    button.startExternalDrag = [&] (const juce::StringArray& files) { dragged.addArray (files); };
    juce::StringArray told;
    button.onFailure = [&] (const juce::String& message) { told.add (message); };
    button.setBounds (0, 0, 120, 26);
    // One whole gesture: press at x = 10, five drag events at 10, 18, 26, 34 and 42, then release.
    // The first event has not moved at all, and the later ones would each start a drag if the
    // button did not remember that it had already tried.
    const auto drag = [&] {
        const auto down = editortest::mouseAt (button, { 10.0f, 10.0f });
        button.mouseDown (down);
        for (int i = 0; i < 5; ++i)
            button.mouseDrag (down.withNewPosition (juce::Point<float> (10.0f + (float) i * 8.0f, 10.0f)));
        button.mouseUp (down);
    };

    button.setMapping (whole);
    drag();
    EXPECT_TRUE (dragged.isEmpty()) << "a zone that is not a slice";
    button.setMapping (nullptr);
    drag();
    EXPECT_TRUE (dragged.isEmpty()) << "no zone";
    EXPECT_TRUE (told.isEmpty()) << "nothing to export is no failure to tell";

    // Cutting the zone turns it into a slice, so from here on the button has something to export
    // and a failure can come from the write alone.
    dialog().addSliceAt (whole, 1000);
    waitForLoads();
    dialog().midiExportFolder = folder.getChildFile ("no-such-folder");
    button.setMapping (whole);
    drag();
    EXPECT_TRUE (dragged.isEmpty()) << "a file that could not be written";
    // The export must not create a missing folder on its own.
    EXPECT_FALSE (dialog().midiExportFolder.exists());
    ASSERT_EQ (told.size(), 1) << "told once for the gesture's five drag events";
    EXPECT_TRUE (told[0].startsWith ("Could not write " + dialog().midiExportFolder.getFullPathName())) << told[0];

    // Nothing but the folder changes: the failed attempt belongs to its own gesture, and the next
    // press tries again with the same zone.
    dialog().midiExportFolder = folder;
    drag();
    ASSERT_EQ (dragged.size(), 1) << "one file per drag, however many drag events";
    EXPECT_TRUE (juce::File (dragged[0]).existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.mid").size(), before + 1);
}
} // namespace

TEST_F (SliceMidi, ASliceWhoseEndLiesBeforeItsStartStillEndsItsNote)
{
    // Stored presets may hold such a slice: the loader does not order start and end.
    ASSERT_NO_FATAL_FAILURE (sliceALoopInTwo());
    // Frame 11025 is tick 480, while frame 5000 lies near tick 218. Written as stored, the
    // note-off would come before its note-on.
    first->startsample = 11025;
    first->endsample = 5000; // reversed
    second->startsample = 22050;
    second->endsample = 44100;

    juce::String path;
    ASSERT_TRUE (dialog().createSliceMidiFile (first, path));
    ASSERT_TRUE (path.isNotEmpty());
    juce::FileInputStream in { juce::File (path) };
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in));
    ASSERT_EQ (midi.getNumTracks(), 1);
    const auto& track = *midi.getTrack (0);

    // Read back as a host reads it: every note-on is ended by a later (or same-tick) note-off.
    std::map<int, double> sounding;
    // Filled in the order the notes end, which the two index checks at the end rely on.
    std::vector<std::array<double, 3>> notes; // key, on, off
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer (i)->message;
        if (m.isNoteOn())
        {
            // The map holds the keys sounding now, so a key found here was started again without
            // having been ended.
            EXPECT_EQ (sounding.count (m.getNoteNumber()), 0u) << "note " << m.getNoteNumber() << " started twice";
            sounding[m.getNoteNumber()] = m.getTimeStamp();
        }
        else if (m.isNoteOff())
        {
            // Fatal, because the next line would otherwise insert a start time of 0 for a key that
            // never began.
            ASSERT_EQ (sounding.count (m.getNoteNumber()), 1u) << "a note-off before its note-on, at tick " << m.getTimeStamp();
            notes.push_back ({ (double) m.getNoteNumber(), sounding[m.getNoteNumber()], m.getTimeStamp() });
            sounding.erase (m.getNoteNumber());
        }
    }
    EXPECT_TRUE (sounding.empty()) << "a note left on";
    ASSERT_EQ (notes.size(), 2u);
    // A reader puts a note-off before a note-on of the same tick: the shortest
    // note that still ends is one tick long.
    EXPECT_EQ (notes[0], (std::array<double, 3> { 60, 480, 481 })) << "the reversed slice: its shortest note, at its start";
    EXPECT_EQ (notes[1], (std::array<double, 3> { 61, 960, 1920 }));
}

TEST_F (SliceMidi, SlicesOfFilesNamedAlikeButForCaseAreTwoGroupsWhereCaseCounts)
{
    // On such a system the second writeWave would write over the first file, leaving one group
    // where the test needs two.
    if (! juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "one file on this system";
    // loop.wav and Loop.wav, each sliced in two: two files, two groups, two notes each.
    MappedSample* starts[2] = {};
    // A cut puts the new slice on the next key up, so starting the files at 60 and 70 keeps their
    // keys apart.
    int key = 60;
    for (const auto* name : { "loop.wav", "Loop.wav" })
    {
        const auto file = writeWave (folder.getChildFile (name), 44100, [] (int) { return 0.1f; });
        auto* zone = addZone (file, key, key, key);
        dialog().addSliceAt (zone, 22050);
        waitForLoads();
        starts[key == 60 ? 0 : 1] = zone;
        key += 10;
    }
    ASSERT_EQ (zoneCount(), 4);
    dialog().midiExportFolder = folder;
    for (auto* start : starts)
    {
        juce::Array<MappedSample*> group;
        dialog().getSliceGroup (start, group);
        // A comparison of paths that ignores case would put all four slices into one group.
        EXPECT_EQ (group.size(), 2);
        for (auto* slice : group)
            EXPECT_EQ (slice->url, start->url);

        juce::String path;
        ASSERT_TRUE (dialog().createSliceMidiFile (start, path));
        juce::FileInputStream in { juce::File (path) };
        juce::MidiFile midi;
        ASSERT_TRUE (midi.readFrom (in));
        int notes = 0;
        for (int i = 0; i < midi.getTrack (0)->getNumEvents(); ++i)
            notes += midi.getTrack (0)->getEventPointer (i)->message.isNoteOn() ? 1 : 0;
        EXPECT_EQ (notes, 2) << start->url;
    }
}
