// A layer's wave area and the waveform view around it, headless: what the
// area shows for each kind of zone, its buttons, the columns it draws, the
// view's change detection and its drops.
#include "EditorTestSupport.h"
#include "MappingFixture.h"
#include "mapping/KivWaveComponent.h"
#include "mapping/LayerWaveDrawing.h"
#include "browser/PresetBrowser.h"
#include "params/ParamHelper.h"
#include "widgets/FileChooserSeam.h"
#include "processor/Params.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourIds.h"

using namespace mappingtest;

namespace
{
using WaveArea = MappingFixture;

// Keeps the messages in order of arrival. The broadcaster holds a plain pointer to it, so a test
// has to remove it before it goes out of scope.
struct MessageLog : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

// The notifications are synchronous: the button's handler has run by the time this returns, and a
// test can check the outcome on its next line.
void press (juce::Button& button)
{
    // Momentary buttons notify on press (state on) and release (state off).
    button.setToggleState (true, juce::sendNotificationSync);
    button.setToggleState (false, juce::sendNotificationSync);
}

void setTranspose (KivCore& core, int layer, float normalised)
{
    // The parameter's id ends in the layer's letter, so layer 0 is layertransposea. The cast makes
    // the sum a character instead of an int. The value is the normalised one, where 0.75 means 12
    // semitones up, as the key line test asserts.
    core.getParams()->getParameter (juce::String ("layertranspose") + (char) ('a' + layer))->setValueNotifyingHost (normalised);
}
} // namespace

TEST_F (WaveArea, TellsWhatItCannotDraw)
{
    EXPECT_EQ (area->getShownMessage().joinIntoString ("|"), "NO MAPPING AVAILABLE|") << "index 99 names no zone";

    // An empty file makes a zone that exists but has no sample, a case with a message of its own.
    addZone ({}, 0, 127, 60);
    // Called directly, in place of a broadcast from the loader, so the index is corrected before
    // the next line without running the message loop.
    area->actionListenerCallback ("SAMPLE LOADING");
    EXPECT_EQ (area->getCurrentZoneIndex(), 0) << "the first message brings the index into range";
    EXPECT_EQ (area->getShownMessage().joinIntoString ("|"), "NO SAMPLE|");

    clearLayer (layer);
    // As a preset names it: the path stored, the file gone.
    auto* gone = addZone ({}, 0, 127, 60);
    gone->url = folder.getChildFile ("gone.wav").getFullPathName();
    // This load is done when the call returns, so the status text can be checked without waiting.
    loader().loadSampleNow (gone->url, gone, false, false);
    EXPECT_EQ (area->getShownMessage().joinIntoString ("|"), "gone.wav|File not found");

    clearLayer (layer);
    addZone (writeWave (folder.getChildFile ("tone.wav"), 1000, [] (int) { return 0.5f; }), 0, 127, 60);
    EXPECT_TRUE (area->getShownMessage().isEmpty()) << "a sample is drawn";
    // Set by hand on a zone whose data is present: loading takes precedence over drawing what is
    // there.
    zoneAt (0)->loading = true;
    EXPECT_EQ (area->getShownMessage()[0], "LOADING...");
    // While loading, the second line is the full path; for the missing file above, the first line
    // was its bare name.
    EXPECT_EQ (area->getShownMessage()[1], zoneAt (0)->url);
    zoneAt (0)->loading = false;
}

// Key 60 reads as C3, so key 12, four octaves lower, is C-1, and key 115, 55 semitones higher, is
// G7. Twelve semitones up, the top key becomes 127, still a valid MIDI key.
TEST_F (WaveArea, KeyLineNamesTheKeysMovedByTheLayersTranspose)
{
    auto* zone = addZone ({}, 12, 115, 60);
    EXPECT_EQ (area->keyText (*zone), "ROOT: C3  LOW: C-1  HIGH: G7") << "a fresh zone, octave setting 3";

    setTranspose (*core, layer, 0.75f);
    // Makes sure the parameter has reached the helper's value array, with 21 values per layer,
    // before the text that depends on it is read.
    ASSERT_EQ (core->getParamHelper()->values[(size_t) (61 + 21 * layer)].load(), 12.0f);
    EXPECT_EQ (area->keyText (*zone), "ROOT: C4  LOW: C0  HIGH: G8");
    setTranspose (*core, layer, 0.5f);
}

TEST_F (WaveArea, ZoneStepsWrapAtBothEnds)
{
    for (int i = 0; i < 3; ++i)
        addZone ({}, 40 + i, 40 + i, 40 + i);
    area->setCurrentZoneIndex (2);
    // Drops whatever the set-up reported, so that the list holds the two presses and nothing else.
    page.indexes.clear();

    press (area->getNextZoneButton());
    EXPECT_EQ (area->getCurrentZoneIndex(), 0);
    press (area->getPreviousZoneButton());
    EXPECT_EQ (area->getCurrentZoneIndex(), 2);
    // A press sends two notifications, on and off, yet the page hears of one step: the button must
    // act on one of the two.
    EXPECT_EQ (page.indexes, juce::Array<int> ({ 0, 2 })) << "the page is told once per press";

    clearLayer (layer);
    // The layer is empty but the index stays at 2, so wrapping must not divide by, or count from,
    // a zone count of zero.
    press (area->getNextZoneButton());
    EXPECT_EQ (area->getCurrentZoneIndex(), 2) << "no zone, no step";
}

TEST_F (WaveArea, RomPutsTheChosenWaveformIntoTheZoneCurrentThen)
{
    addZone (writeWave (folder.getChildFile ("a.wav"), 500, [] (int) { return 0.1f; }), 0, 127, 60);
    area->setCurrentZoneIndex (0);

    // A popup menu answers 0 when it is dismissed. Waiting for loads afterwards gives a wrongly
    // started load the time to show up.
    area->builtInWaveformChosen (0);
    waitForLoads();
    EXPECT_EQ (zoneAt (0)->isromsample, 0) << "a dismissed menu changes nothing";

    area->builtInWaveformChosen (4);
    waitForLoads();
    EXPECT_EQ (zoneAt (0)->url, "Sine");
    EXPECT_EQ (zoneAt (0)->isromsample, 1);
    // The name alone would not prove that the waveform was loaded; a frame count above zero does.
    EXPECT_GT (zoneAt (0)->frameCount.load(), 0);

    clearLayer (layer);
    // The menu answers later than it opens, so the zone has to be looked up when the answer
    // arrives and may be gone by then.
    area->builtInWaveformChosen (2);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 0) << "a choice made after the zone went adds nothing";
}

TEST_F (WaveArea, PlayStartsTheZoneOrStopsAnyAudition)
{
    // Ten times 44100 frames, long enough for the audition not to end by itself between the two
    // presses.
    addZone (writeWave (folder.getChildFile ("long.wav"), 441000, [] (int) { return 0.2f; }), 0, 127, 60);
    area->setCurrentZoneIndex (0);
    auto* player = core->getAuditionPlayer();
    ASSERT_FALSE (player->isAuditioning());
    press (area->getPlayButton());
    EXPECT_TRUE (player->isAuditioning());
    press (area->getPlayButton());
    EXPECT_FALSE (player->isAuditioning()) << "a second press stops it";
}

TEST_F (WaveArea, FileStepsWalkTheSamplesFolderAndTheMoreMenuExportsTheLayer)
{
    // The two files differ in length, 300 and 400 frames, so the frame count tells whether the
    // data changed along with the path.
    const auto a = writeWave (folder.getChildFile ("a.wav"), 300, [] (int) { return 0.1f; });
    const auto b = writeWave (folder.getChildFile ("b.wav"), 400, [] (int) { return 0.1f; });
    addZone (a, 40, 50, 45);
    area->setCurrentZoneIndex (0);

    press (area->getNextFileButton());
    waitForLoads();
    EXPECT_EQ (zoneAt (0)->url, b.getFullPathName());
    EXPECT_EQ (zoneAt (0)->frameCount.load(), 400);
    press (area->getNextFileButton());
    waitForLoads();
    EXPECT_EQ (zoneAt (0)->url, a.getFullPathName()) << "the steps wrap around the folder";
    // From a.wav, the first file, the step back wraps to b.wav, which is also what the export
    // below has to contain.
    press (area->getPreviousFileButton());
    waitForLoads();
    EXPECT_EQ (zoneAt (0)->url, b.getFullPathName());

    // "Export SFZ..." asks for the file and writes the layer's zones.
    const auto target = folder.getChildFile ("out.sfz");
    // The chooser is scripted to answer at once with the target, so no dialog opens.
    area->getPresetBrowser().getFileChooser().setScript (
        [target] (const FileChooserSeam::Request&, FileChooserSeam::Answer answer) { answer (target); });
    area->moreMenuChosen (0);
    // The export may run later on the message loop; without this pause the check below would pass
    // even if one had been started.
    kivtest::runMessageLoopFor (50);
    EXPECT_FALSE (target.existsAsFile()) << "a dismissed menu exports nothing";
    area->moreMenuChosen (6);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return target.existsAsFile(); }, 60000));
    const auto sfz = target.loadFileAsString();
    EXPECT_TRUE (sfz.contains ("b.wav"));
    // The zone was added with low key 40, so finding it here also shows that stepping through the
    // files left the key range alone.
    EXPECT_TRUE (sfz.contains ("lokey=40"));
}

TEST_F (WaveArea, ColumnsShowOneFrameOrThePeaksOfEveryOtherFrame)
{
    // A ramp: in detail mode column i shows frame i (at one frame per pixel).
    auto* ramp = addZone (writeWave (folder.getChildFile ("ramp.wav"), 100, [] (int f) { return (float) f / 100.0f; }), 0, 127, 60);
    // At one frame a pixel column 10 is frame 10, whose left value is 10 / 100 = 0.10. The right
    // channel of a test wave is the negated left one, and detail mode keeps that sign.
    const auto c10 = LayerWaveDrawing::columnValues (LayerWaveDrawing::samplesOf (*ramp), 10, 1.0);
    EXPECT_EQ (c10.frame, 10);
    EXPECT_FLOAT_EQ (c10.a, 0.10f);
    EXPECT_FLOAT_EQ (c10.b, -0.10f);
    EXPECT_EQ (LayerWaveDrawing::columnValues (LayerWaveDrawing::samplesOf (*ramp), 0, 1.0).a, 0.0f) << "column 0 shows nothing";

    // 100 frames a pixel: a column shows the peak of frames n, n + 2, ... n + 18.
    auto* spike = addZone (writeWave (folder.getChildFile ("spike.wav"), 10000,
                                      [] (int f) { return f == 2010 ? 0.9f : 0.1f; }), 0, 127, 60);
    struct Case
    {
        int column;
        float peak;
    };
    // The spike at frame 2010 is 100 * 20 + 10, an even offset within the first 18 frames of
    // column 20. Columns 19 and 21 cover 1900 to 1918 and 2100 to 2118 and see the flat 0.1.
    for (auto c : { Case { 20, 0.9f }, Case { 19, 0.1f }, Case { 21, 0.1f } })
    {
        const auto column = LayerWaveDrawing::columnValues (LayerWaveDrawing::samplesOf (*spike), c.column, 100.0);
        EXPECT_FLOAT_EQ (column.a, c.peak) << "column " << c.column;
        // The right channel is negative in the file, so a positive b shows that peaks are taken
        // from absolute values.
        EXPECT_FLOAT_EQ (column.b, c.peak) << "column " << c.column << ", magnitudes";
    }

    EXPECT_EQ (LayerWaveDrawing::pixelOfFrame (0.0, 1, 400), 0.0) << "one frame: no division by zero";
    // The last of 100 frames is 99 and lands on the right edge, not a pixel short of it.
    EXPECT_EQ (LayerWaveDrawing::pixelOfFrame (99.0, 100, 400), 400.0);
}

TEST_F (WaveArea, PaintsTheRegionAndLoopWhereTheirFramesLie)
{
    editortest::useDefaultScheme();
    constexpr int frames = 40000;
    auto* zone = addZone (writeWave (folder.getChildFile ("flat.wav"), frames, [] (int) { return 0.5f; }), 0, 127, 60);
    // At 400 px for 40000 frames a pixel is 100 frames: the region covers x = 100 to 300 and the
    // loop, frames 16000 to 24000, x = 160 to 240. The pixels probed below are chosen from these
    // numbers.
    zone->startsample = frames / 4;
    zone->endsample = 3 * frames / 4;
    zone->loopenabled = 1;
    zone->loopstartsample = 2 * frames / 5;
    zone->loopendsample = 3 * frames / 5;
    area->setCurrentZoneIndex (0);
    area->setSize (400, 180);
    const auto image = editortest::paint (*area);
    editortest::savePng (image, "wave_area_region_loop");

    const auto background = area->findColour (KivColourIds::waveformBackgroundColourId);
    const int traceY = 90 - 20; // inside the trace
    // Distance from the plain background, so 0 means that nothing was painted at that pixel.
    auto distance = [&] (int x, int y) { return editortest::colourDistance (image.getPixelAt (x, y), background); };
    // x = 200 is inside region and loop, x = 50 outside both. The margin of 10 keeps rounding in
    // the blending from deciding the result.
    EXPECT_GT (distance (200, traceY), distance (50, traceY) + 10) << "the region's trace is stronger than the rest";
    // The sample's peak is shown at full height (the decoder scales the view), so the trace
    // reaches about 0.3 x 180 px from the centre; the loop band alone lies above it.
    EXPECT_GT (distance (200, 30), 0) << "the loop band";
    EXPECT_EQ (distance (100, 30), 0) << "outside the loop band";
    // x = 120 is in the region but left of the loop, so the trace at the centre is compared with
    // row 170, which lies below its reach of about row 144.
    EXPECT_GT (distance (120, 90), distance (120, 170)) << "the trace lies on both sides of the centre";

    // One frame: nothing divides by zero, the area still paints its rows.
    clearLayer (layer);
    addZone (writeWave (folder.getChildFile ("one.wav"), 1, [] (int) { return 0.5f; }), 0, 127, 60);
    const auto single = editortest::paint (*area);
    EXPECT_TRUE (single.isValid());
}

TEST_F (WaveArea, TheViewRepaintsOnlyWhenWhatTheAreaShowsChanged)
{
    KivWaveComponent view (core.get(), nullptr, layer);
    // The view takes ownership of this area, which is separate from the fixture's own: the zone
    // index below must be set on the view's area to have an effect here.
    view.setWaveArea (std::make_unique<KivWaveAreaComponent> (&content, layer, core.get(), &pads, &page));
    view.setSize (396, 182);
    auto* zone = addZone (writeWave (folder.getChildFile ("v.wav"), 1000, [] (int) { return 0.3f; }), 0, 127, 60);
    view.getWaveArea().setCurrentZoneIndex (0);

    // This first call also fills the cache. Without it the first case below would report a change
    // whatever it did.
    EXPECT_TRUE (view.refreshIfChanged()) << "the cache starts with values no zone has";
    EXPECT_FALSE (view.refreshIfChanged());

    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    // The changes add up, since none is undone. A case is measured against the state the one
    // before it left in the cache, so volume and pan show what the area does not depend on.
    const Case cases[] {
        { "loop end one frame on", [&] { zone->loopendsample += 1; }, true },
        { "volume", [&] { zone->volume = 0.3f; }, false },
        { "loop switch", [&] { zone->loopenabled = 1; }, true },
        { "root key", [&] { zone->rootkey = 61; }, true },
        { "layer transpose", [&] { setTranspose (*core, layer, 0.75f); }, true },
        { "pan", [&] { zone->pan = 0.1f; }, false },
    };
    for (const auto& c : cases)
    {
        c.change();
        EXPECT_EQ (view.refreshIfChanged(), c.repaints) << c.what;
        // Asking is also what stores the new state, so a second call without a change must answer
        // false.
        EXPECT_FALSE (view.refreshIfChanged()) << c.what << ", again";
    }
    setTranspose (*core, layer, 0.5f);
}

TEST_F (WaveArea, TheViewTakesTheFirstDroppedFileAndRegionLists)
{
    KivWaveComponent view (core.get(), nullptr, layer);
    view.setWaveArea (std::make_unique<KivWaveAreaComponent> (&content, layer, core.get(), &pads, &page));
    MessageLog log;
    loader().addActionListener (&log);

    // The path does not exist, and it need not: the answer depends on there being a current zone,
    // as the same path shows once one is set.
    EXPECT_FALSE (view.isInterestedInFileDrag ({ "/x.wav" })) << "no current zone";
    const auto first = writeWave (folder.getChildFile ("first.wav"), 300, [] (int) { return 0.2f; });
    const auto second = writeWave (folder.getChildFile ("second.wav"), 300, [] (int) { return 0.2f; });

    // Without zones, a region list starts at key 60.
    view.textDropped ("<regions><region><filename>" + first.getFullPathName() + "</filename></region>"
                      "<region><filename>" + second.getFullPathName() + "</filename></region></regions>", 0, 0);
    waitForLoads();
    ASSERT_EQ (zoneCount(), 2);
    // The sum accepts the two zones in either order, as long as one sits on key 60 and the other
    // on 61.
    EXPECT_EQ (zoneAt (0)->lowkey + zoneAt (1)->lowkey, 60 + 61);

    view.getWaveArea().setCurrentZoneIndex (0);
    EXPECT_TRUE (view.isInterestedInFileDrag ({ "/x.wav" }));
    view.fileDragEnter ({ first.getFullPathName() }, 1, 1);
    EXPECT_TRUE (view.isDragHovering());
    // Marks the zone as a built-in waveform, so the check after the drop can tell that loading a
    // file clears the flag.
    zoneAt (0)->isromsample = 1;
    // Clears what the region list's loads may have sent, so DisablePreview must come from the drop
    // itself.
    log.messages.clear();
    // The file to be used stands first and the other one twice behind it, so taking the last
    // entry, or the whole list, would give a different path or zone count.
    view.filesDropped ({ second.getFullPathName(), first.getFullPathName(), first.getFullPathName() }, 3, 3);
    waitForLoads();
    EXPECT_FALSE (view.isDragHovering());
    EXPECT_EQ (zoneCount(), 2) << "the drop replaces the current zone's sample only";
    EXPECT_EQ (zoneAt (0)->url, second.getFullPathName());
    EXPECT_EQ (zoneAt (0)->isromsample, 0);
    EXPECT_TRUE (log.messages.contains ("DisablePreview"));

    for (auto bad : { juce::String ("relative/path.wav"), juce::String() })
    {
        view.filesDropped ({ bad }, 0, 0);
        // Gives a load that should not have started the time to change the zone before the path is
        // compared.
        waitForLoads();
        EXPECT_EQ (zoneAt (0)->url, second.getFullPathName()) << "'" << bad << "' names no file";
    }
    // The loader belongs to the fixture and outlives the log, which is local to this test, so it
    // must not be left holding a pointer to it.
    loader().removeActionListener (&log);
}
