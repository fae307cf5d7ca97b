// The ALL page's layer strips, the layer pages and their sampler panels,
// headless: layout, fading, drops, clipboard copies, zone edits and value
// texts, on zones whose samples the test writes itself.
#include <gtest/gtest.h>

#include <thread>

#include "common/AudioThread.h"
#include "common/TestHelpers.h"
#include "editor/EditorSession.h"
#include "editor/EditorTestSupport.h"
#include "editor/SampleFolderTest.h"
#include "editor/KivComponent.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/KivWaveComponent.h"
#include "panels/KivGrainWindowKnobComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/KivSampleLayerOverviewComponent.h"
#include "panels/KivSampleLayersOverviewComponent.h"
#include "panels/KivVintageSamplerComponent.h"
#include "panels/LayerClipboard.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "state/PropertyKeys.h"
#include "state/StateFixtures.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
/** A 16-bit stereo WAV of constant level. */
juce::File writeWave (const juce::File& file, int frames, float level = 0.25f)
{
    // The lambda ignores the frame index, so all frames hold the same value. Tests tell such files
    // apart by name and length, not by sound.
    return editortest::writeStereoWave (file, frames, [level] (int) { return level; });
}

// Builds the text that textDropped takes, one region per path in the order given. It names no
// keys, so the strip has to choose them. Paths go in unescaped, so they must hold no characters
// that XML reserves, such as & or <.
juce::String regionList (const juce::StringArray& paths)
{
    juce::String text ("<regions>");
    for (auto& p : paths)
        text << "<region><filename>" << p << "</filename></region>";
    return text + "</regions>";
}

// Base of all three suites here. The strips and the pages use it under two alias names, so that
// their tests are grouped apart while sharing one setup; the sampler panel tests derive from it.
struct LayerFixture : public editortest::SampleFolderTest<editortest::EditorSession>
{
    // The low key is passed twice, so a zone over 10 to 20 hands on 10, 20, 10. An empty file
    // gives a zone without frames. The returned pointer lets a test set fields of the zone
    // directly.
    MappedSample* addZone (int layer, const juce::File& file, int low, int high)
    {
        return editortest::addZone (loader(), file, low, high, low, layer);
    }

    /** Saves the instance with its samples embedded into preset, deletes
        the files and loads the preset again: its zones play what the preset
        carried. */
    void reloadWithItsFilesGone (juce::File preset, const juce::Array<juce::File>& files)
    {
        // Must be set before the save: the files are deleted next, and from then on the preset is
        // the only place the audio exists.
        statefixtures::set (*core, ParameterIds::includewaveinpreset, 1.0f);
        ASSERT_TRUE (core->savePreset (preset));
        // Deleting before the load makes sure that the reloaded zones cannot find their files on
        // disk. A file that fails to delete stops the helper, since the later checks would then
        // prove nothing.
        for (const auto& file : files)
            ASSERT_TRUE (file.deleteFile()) << file.getFullPathName();
        // The samples may still be loading when loadPreset returns, so the wait has to follow. The
        // ASSERTs only leave this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
        // test as well.
        ASSERT_TRUE (core->loadPreset (preset, true).wasOk());
        waitForLoads();
    }
};

using LayerStrips = LayerFixture;
using LayerPages = LayerFixture;

// Runs a sampler panel on its own, without opening an editor. Tests add zones, set their fields
// directly, then call select to bring them into the knobs; knob moves write back to the zone.
struct SamplerPanel : public LayerFixture
{
    static constexpr int layer = 2;

    void SetUp() override
    {
        // The base must come first, because the panel is built from the core it provides. Clearing
        // the layer makes the first zone a test adds index 0.
        LayerFixture::SetUp();
        clearLayer (layer);
        panel = std::make_unique<KivVintageSamplerComponent> (*core->getParamHelper(), *core, parent, layer);
        panel->setSize (396, 200);
    }

    void TearDown() override
    {
        // The panel was given the core and its parameter helper by reference, so it goes before
        // the base tears them down.
        panel.reset();
        LayerFixture::TearDown();
    }

    // Fields that a test writes into a zone do not reach the knobs by themselves; this is the step
    // that loads them. Tests also call it with an index past the layer's end.
    void select (int index)
    {
        panel->refreshFromZone (index);
        kivtest::runMessageLoopFor (30); // the combo notifications come asynchronously
    }

    KivKnobComponent& knob (KivVintageSamplerComponent::Knob k) { return panel->getKnob (k); }

    // Declared before the panel, so it is constructed first and destroyed last: the panel is given
    // it at construction and may be its child.
    juce::Component parent;
    std::unique_ptr<KivVintageSamplerComponent> panel;
};
} // namespace

//==============================================================================
TEST_F (LayerStrips, FourStripsStackTwoPixelsApartAndAreNotShrunk)
{
    auto& e = open();
    auto& page = e.getOverviewPage();
    page.setSize (760, 400);
    // Strip 0 starts at y = 2 and strip 3 at 2 + 102 * 3 = 308, ending at 408. That is past the
    // page's height of 400, which shows that the strips keep their 100 pixels instead of being
    // squeezed.
    for (int layer = 0; layer < 4; ++layer)
        EXPECT_EQ (e.getLayerStrip (layer).getBounds(), juce::Rectangle<int> (0, 2 + 102 * layer, 760, 100)) << "strip " << layer;

    auto& strip = e.getLayerStrip (1);
    EXPECT_EQ (strip.getLed().getButtonText(), "B");
    EXPECT_EQ (strip.getLed().getBounds(), juce::Rectangle<int> (10, 0, 60, 26));
    const char* names[] { "Volume", "Pan", "Fine", "Coarse", "Tune" };
    // The names are indexed by the enum's value, so the list must follow the enum's order and have
    // numKnobs entries.
    for (int k = 0; k < KivSampleLayerOverviewComponent::numKnobs; ++k)
    {
        auto& knob = strip.getKnob ((KivSampleLayerOverviewComponent::Knob) k);
        EXPECT_EQ (knob.getName(), names[k]);
        // The knobs are 60 wide but only 52 apart, so neighbours overlap by 8 pixels. The last one
        // starts at 120 + 52 * 4 = 328.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (120 + 52 * k, 40, 60, 58)) << names[k];
        EXPECT_TRUE (knob.bipolar) << names[k] << ": the arc starts at the top";
    }
}

TEST_F (LayerStrips, AnOffLayerFadesItsKnobsWhichStayOperable)
{
    auto& e = open();
    auto& strip = e.getLayerStrip (1);
    // The last letter of the id selects the layer: b belongs to strip 1, whose LED reads "B".
    auto* enabled = core->getParams()->getParameter ("sampleenabledb");
    auto* volume = core->getParams()->getParameter ("samplevolumeb");
    // Reads the five alphas afresh on each call, so one comparison covers all the knobs and also
    // catches a strip that fades only some of them.
    auto alphas = [&strip] {
        juce::Array<float> a;
        for (int k = 0; k < KivSampleLayerOverviewComponent::numKnobs; ++k)
            a.add (strip.getKnob ((KivSampleLayerOverviewComponent::Knob) k).getAlpha());
        return a;
    };
    const juce::Array<float> lit { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, faded { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f };
    // Set on the test's own thread, the change reaches the strip before the call returns, so no
    // message loop runs before the check. The change from another thread further down needs an
    // extra step.
    enabled->setValueNotifyingHost (0.0f);
    EXPECT_EQ (alphas(), faded) << "the strip follows the layer's state as it opens";
    enabled->setValueNotifyingHost (1.0f);
    EXPECT_EQ (alphas(), lit);

    // The synchronous notification runs the LED's handler inside this call; the parameter and the
    // knobs can be checked on the next line.
    strip.getLed().setToggleState (false, juce::sendNotificationSync);
    EXPECT_LT (enabled->getValue(), 0.5f) << "the LED switches the layer";
    EXPECT_EQ (alphas(), faded);
    EXPECT_EQ (e.getLayerStrip (0).getKnob (KivSampleLayerOverviewComponent::volume).getAlpha(), 1.0f) << "layer A stays";

    auto& knob = strip.getKnob (KivSampleLayerOverviewComponent::volume);
    // The knob's own range turns 0.8 of its travel into a value, and the parameter must then read
    // 0.8 again in its normalised form.
    knob.setValue (knob.proportionOfLengthToValue (0.8), juce::sendNotificationSync);
    EXPECT_NEAR (volume->getValue(), 0.8f, 1e-3f) << "a faded knob still works";

    // Automation from another thread: the strip follows once the bindings apply.
    kivtest::AudioThread host;
    // The audio thread only makes the change; applying it to the components is left to the test's
    // thread.
    host.run ([&] { enabled->setValueNotifyingHost (1.0f); });
    // Applies the waiting changes by hand, which spares the test a run of the message loop and any
    // dependence on its timing.
    KivParameterBinding::applyPendingChanges();
    EXPECT_EQ (alphas(), lit);
    host.run ([&] { enabled->setValueNotifyingHost (0.0f); });
    KivParameterBinding::applyPendingChanges();
    EXPECT_EQ (alphas(), faded);
    enabled->setValueNotifyingHost (1.0f);
}

TEST_F (LayerStrips, AFileDropLeavesTheLayerOneZoneOfTheFirstFile)
{
    auto& e = open();
    auto& strip = e.getLayerStrip (1);
    const auto a = writeWave (folder.getChildFile ("a.wav"), 400);
    const auto b = writeWave (folder.getChildFile ("b.wav"), 400);
    // Layer B starts with at least two zones, so a single zone after the drop proves a replacement
    // and not an addition. The zone on layer A would reveal a drop that reached the wrong layer.
    addZone (1, a, 10, 20);
    addZone (1, b, 21, 30);
    addZone (0, a, 0, 127);

    strip.fileDragEnter ({ a.getFullPathName() }, 5, 5);
    EXPECT_TRUE (strip.isDragOver());
    // Painted once with the drag over the strip and once after it has left. The compared point
    // (300, 20) is clear of the LED, which ends at x = 70, and of the knobs, which start at y =
    // 40.
    const auto highlighted = editortest::paint (strip);
    strip.fileDragExit ({});
    EXPECT_FALSE (strip.isDragOver());
    const auto plain = editortest::paint (strip);
    EXPECT_GT (editortest::colourDistance (highlighted.getPixelAt (300, 20), plain.getPixelAt (300, 20)), 30)
        << "the half-transparent text colour over the strip";

    // Three paths with a duplicate, and b first although a was the first zone added: the result
    // has to follow the order of the drop, not that of the old zones.
    strip.filesDropped ({ b.getFullPathName(), a.getFullPathName(), a.getFullPathName() }, 5, 5);
    waitForLoads();
    ASSERT_EQ (zoneCount (1), 1);
    EXPECT_EQ (zoneAt (1, 0)->url, b.getFullPathName());
    EXPECT_EQ (zoneAt (1, 0)->frameCount.load(), 400);
    EXPECT_EQ (zoneAt (1, 0)->isromsample, 0);
    EXPECT_EQ (zoneCount (0), 2) << "layer A keeps its zones (its start-up Saw and ours)";

    // A side-browser row: its description is the file's path.
    juce::DragAndDropTarget::SourceDetails item (a.getFullPathName(), nullptr, {});
    strip.itemDropped (item);
    waitForLoads();
    ASSERT_EQ (zoneCount (1), 1);
    EXPECT_EQ (zoneAt (1, 0)->url, a.getFullPathName());

    // What names no file changes nothing.
    for (auto description : { juce::String ("a.wav"), juce::String ("relative/a.wav"), juce::String() })
    {
        // Each text takes both routes, as a browser row and as a dropped file: a bare name, a
        // relative path and an empty string. The wait gives a wrongly accepted one time to show up
        // in the layer.
        strip.itemDropped (juce::DragAndDropTarget::SourceDetails (description, nullptr, {}));
        strip.filesDropped ({ description }, 0, 0);
        waitForLoads();
        ASSERT_EQ (zoneCount (1), 1) << description;
        EXPECT_EQ (zoneAt (1, 0)->url, a.getFullPathName()) << description;
    }
}

TEST_F (LayerStrips, NamesEndingInSfzGoToTheImporter)
{
    auto& e = open();
    auto& strip = e.getLayerStrip (2);
    const auto wave = writeWave (folder.getChildFile ("tone.wav"), 300);
    const juce::String sfz ("<region> sample=tone.wav lokey=40 hikey=50\n<region> sample=tone.wav lokey=51 hikey=60\n");
    struct Case
    {
        const char* name;
        int zones; // 2: the SFZ file's regions; 1: loaded as a sample
    };
    // The end of the name decides, in either case and even without a dot, as "kitsfz" shows. In
    // "kit.sfz.wav" the sfz is not at the end, so the file is loaded as audio.
    const Case cases[] {
        { "kit.sfz", 2 }, { "KIT.SFZ", 2 }, { "kitsfz", 2 }, { "kit.sfz.wav", 1 },
    };
    for (const auto& c : cases)
    {
        // The content is written to suit the expected route. An SFZ text read as a sample, or a
        // WAV read as SFZ, would not give the expected result by accident.
        const auto file = folder.getChildFile (c.name);
        if (juce::String (c.name).endsWithIgnoreCase ("wav"))
            writeWave (file, 300);
        else
            file.replaceWithText (sfz);
        // The layer is not cleared between the cases, so each count also shows that the import
        // replaces: two SFZ drops that added would leave at least 4 zones, not 2.
        strip.filesDropped ({ file.getFullPathName() }, 0, 0);
        waitForLoads();
        EXPECT_EQ (zoneCount (2), c.zones) << c.name;
    }

    // Files that are no sample: the layer holds one zone that shows the failure.
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    for (auto& path : { text.getFullPathName(), folder.getFullPathName() })
    {
        // A text file and a folder both have a full path, so unlike a relative name they are
        // accepted and replace the layer. The failure shows in the zone: no frames, and a status
        // text.
        strip.filesDropped ({ path }, 0, 0);
        waitForLoads();
        ASSERT_EQ (zoneCount (2), 1) << path;
        EXPECT_EQ (zoneAt (2, 0)->frameCount.load(), 0) << path;
        EXPECT_TRUE (zoneAt (2, 0)->statusText.isNotEmpty()) << path;
    }
}

TEST_F (LayerStrips, ARegionListAddsZonesAboveTheHighestKey)
{
    auto& e = open();
    auto& strip = e.getLayerStrip (3);
    // Cleared because the keys are chosen from what the layer already holds; any zone left here
    // would move the start away from 60.
    clearLayer (3);
    const auto a = writeWave (folder.getChildFile ("a.wav"), 200);
    const auto b = writeWave (folder.getChildFile ("b.wav"), 200);

    strip.textDropped (regionList ({ a.getFullPathName(), b.getFullPathName() }), 0, 0);
    waitForLoads();
    ASSERT_EQ (zoneCount (3), 2);
    juce::Array<int> keys;
    // Sorted as they are collected, so the check covers which keys were given out but not the
    // order of the zones.
    for (int i = 0; i < 2; ++i)
        keys.addUsingDefaultSort (zoneAt (3, i)->lowkey);
    EXPECT_EQ (keys, juce::Array<int> ({ 60, 61 })) << "an empty layer starts at 60";

    // Raises one zone's top key so that it lies far above the other zone. The next region must
    // start at 72 + 1 = 73, the key above the highest one in use, and not just after the last key
    // given out.
    zoneAt (3, 0)->highkey = 72;
    strip.textDropped (regionList ({ a.getFullPathName() }), 0, 0);
    waitForLoads();
    ASSERT_EQ (zoneCount (3), 3) << "the old zones stay";
    EXPECT_EQ (zoneAt (3, 2)->lowkey, 73);

    // Text that is no XML, a list without a region, and 100000 opening tags nested without a
    // close. None of them may add or remove a zone.
    for (auto bad : { juce::String ("hello"), juce::String ("<regions><x/></regions>"), juce::String::repeatedString ("<a>", 100000) })
    {
        strip.textDropped (bad, 0, 0);
        waitForLoads();
        EXPECT_EQ (zoneCount (3), 3);
    }
}

//==============================================================================
TEST_F (LayerPages, ControlsSitWhereThePageLaysThemOut)
{
    auto& e = open();
    auto& page = e.getLayerPage (1);
    page.setSize (396, 520);
    EXPECT_EQ (page.getLed().getBounds(), juce::Rectangle<int> (20, 26, 60, 26));
    const char* names[] { "Volume", "Tune", "Fine", "Delay", "Stretch", "Size" };
    for (int k = 0; k < KivSampleLayerComponent::numKnobs; ++k)
    {
        auto& knob = page.getKnob ((KivSampleLayerComponent::Knob) k);
        EXPECT_EQ (knob.getName(), names[k]);
        // With 54 pixels from knob to knob the sixth starts at 58 + 54 * 5 = 328 and ends at 388,
        // inside the page's 396.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (58 + 54 * k, 14, 60, 58)) << names[k];
        EXPECT_EQ (knob.bipolar, k != KivSampleLayerComponent::delay) << names[k] << ": only Delay's arc starts at the start";
    }
    EXPECT_EQ (page.getCopyButton().getBounds(), juce::Rectangle<int> (2, 82, 54, 26));
    EXPECT_EQ (page.getPasteButton().getBounds(), juce::Rectangle<int> (58, 82, 54, 26));
    EXPECT_EQ (page.getMidiSelectButton().getBounds(), juce::Rectangle<int> (114, 82, 100, 26));
    EXPECT_EQ (page.getWaveView().getBounds(), juce::Rectangle<int> (0, 108, 396, 182));
    EXPECT_EQ (page.getWaveArea().getBounds(), juce::Rectangle<int> (2, 2, 394, 168));
    // Spans y 280 to 306, while the wave view ends at 290 and the sampler panel begins at 287. The
    // button overlaps both, which is why the child order checked below matters.
    EXPECT_EQ (page.getEditAllButton().getBounds(), juce::Rectangle<int> (304, 280, 90, 26));
    EXPECT_EQ (page.getSamplerPanel().getBounds(), juce::Rectangle<int> (0, 287, 396, 230));
    EXPECT_EQ (page.getChildren().getLast(), &page.getEditAllButton()) << "EDIT ALL lies above the view and the panel";

    // Double-click returns to the parameter's default, Delay included.
    auto* delay = core->getParams()->getParameter ("sampledelayb");
    auto& knob = page.getKnob (KivSampleLayerComponent::delay);
    // Moves Delay away from its default first; otherwise the double-click would pass the check
    // without doing anything.
    knob.setValue (knob.proportionOfLengthToValue (0.7), juce::sendNotificationSync);
    knob.mouseDoubleClick (editortest::mouseAt (knob, { 30.0f, 20.0f }, 2));
    EXPECT_NEAR (delay->getValue(), delay->getDefaultValue(), 1e-4f);
}

TEST_F (LayerPages, CopyAndPasteMoveAWholeLayerThroughTheClipboard)
{
    if (editortest::startedDisplay().isEmpty())
        GTEST_SKIP() << "the clipboard needs the test's own X server";
    auto& e = open();
    const auto a = writeWave (folder.getChildFile ("a.wav"), 300);
    const auto b = writeWave (folder.getChildFile ("b.wav"), 300);
    clearLayer (0);
    addZone (0, a, 30, 40);
    addZone (0, b, 41, 50);
    clearLayer (2);
    addZone (2, b, 60, 70);

    auto& copy = e.getLayerPage (0).getCopyButton();
    // Switching the button on does the copying. Switching it off stands for the release of the
    // mouse, and the clipboard must read the same after it.
    copy.setToggleState (true, juce::sendNotificationSync);
    const auto text = juce::SystemClipboard::getTextFromClipboard();
    copy.setToggleState (false, juce::sendNotificationSync);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With all CR LF pairs removed, a line feed that is left over would be one that stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
    auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);
    // The tag carries the number of the layer it was copied from. It does not bind the paste,
    // which goes to layer C below.
    EXPECT_EQ (parsed->getTagName(), "samplelayer0");
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), text) << "the release copies nothing more";

    // One press and release of PASTE on layer C, then a wait for the files. Switching the button
    // off matters: setting a toggle to the state it already has triggers nothing, so the next call
    // would not paste.
    auto pasteOnC = [&] {
        auto& paste = e.getLayerPage (2).getPasteButton();
        paste.setToggleState (true, juce::sendNotificationSync);
        paste.setToggleState (false, juce::sendNotificationSync);
        waitForLoads();
    };
    pasteOnC();
    ASSERT_EQ (zoneCount (2), 2);
    EXPECT_EQ (zoneAt (2, 0)->url, a.getFullPathName());
    EXPECT_EQ (zoneAt (2, 1)->url, b.getFullPathName());
    EXPECT_EQ (zoneAt (2, 1)->lowkey, 41);
    EXPECT_EQ (zoneAt (2, 1)->frameCount.load(), 300) << "the files are loaded again";
    EXPECT_EQ (zoneCount (0), 2) << "layer A is unchanged";

    // Anything that is not a layer changes nothing.
    const juce::String notLayers[] {
        "hello",
        "<samplelayer0><programs/></samplelayer0>",
        "<samplelayer0><multisamples>" + juce::String::repeatedString ("<x>", 5000) + "</multisamples></samplelayer0>",
        juce::String::repeatedString ("a", KivSampleLayerComponent::maxClipboardChars + 1),
    };
    // Plain text, a layer tag without multisamples, 5000 nested tags that never close, and a text
    // one character over the limit. Layer C must keep its two zones each time.
    for (auto& clip : notLayers)
    {
        juce::SystemClipboard::copyTextToClipboard (clip);
        pasteOnC();
        EXPECT_EQ (zoneCount (2), 2) << clip.substring (0, 60);
    }

    // A layer whose zones hold garbage: the validating reader keeps what it can.
    juce::SystemClipboard::copyTextToClipboard ("<samplelayer3><multisamples><multisample url=\"" + b.getFullPathName()
                                                + "\" lowkey=\"-900\" highkey=\"nan\" startsample=\"1e99\"/>"
                                                  "<multisample url=\"\"/></multisamples></samplelayer3>");
    // The tag names layer 3, yet the paste goes to C. Both zones survive, even the one with an
    // empty url. The key of -900 is brought up to at least 0, and the start of 1e99 to no more
    // than the frame count.
    pasteOnC();
    ASSERT_EQ (zoneCount (2), 2);
    EXPECT_EQ (zoneAt (2, 0)->url, b.getFullPathName());
    EXPECT_GE (zoneAt (2, 0)->lowkey, 0);
    EXPECT_LE (zoneAt (2, 0)->startsample, zoneAt (2, 0)->frameCount.load());

    // A copied empty layer empties the layer it is pasted on.
    clearLayer (3);
    // If copying an empty layer left the clipboard alone, the paste would bring back the two zones
    // from before, and the count of 0 would fail.
    e.getLayerPage (3).copyLayer();
    pasteOnC();
    EXPECT_EQ (zoneCount (2), 0);
}

namespace
{
/** What a fresh instance made from the state plays for the key at the host rate. */
juce::AudioBuffer<float> playedFromState (const juce::MemoryBlock& state, int key, double rate)
{
    // A new core has nothing but the state to work from, so what it plays shows what the state
    // holds or can find on disk.
    KivCore fresh;
    statefixtures::restore (fresh, state);
    // Rendering has to wait for the jobs, or it could miss samples still being loaded. EXPECT is
    // used because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE (statefixtures::waitForJobs (fresh));
    return statefixtures::renderNote (fresh, key, 16384, rate);
}

// Compares the first two channels over the length of a, so b must be at least as long. A result of
// 0 means that the samples are equal, not just close.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

TEST_F (LayerPages, ALayerWhoseFilesAreGoneCarriesItsAudioToAnotherInstance)
{
    if (editortest::startedDisplay().isEmpty())
        GTEST_SKIP() << "the clipboard needs the test's own X server";
    using namespace statefixtures;
    auto& e = open();

    // A preset that holds its samples only embedded: saved with them, its
    // files gone, loaded again. One zone named a file that never was.
    TempFolder samples;
    // Both files last half a second, but at different sample rates, so the copies must keep each
    // file's own rate for the key to play the same.
    const auto low = writeSine (samples, "low.wav", 220.0, 24000, 48000.0);
    const auto high = writeSine (samples, "high.wav", 330.0, 22050, 44100.0);
    clearLayer (0);
    addZone (0, low, 48, 59);
    addZone (0, high, 60, 71);
    {
        // Added without a file and given its name afterwards, so the zone has a path but never any
        // audio. The url is set under the store's lock because the zone already belongs to the
        // layer.
        auto* never = addZone (0, {}, 72, 83);
        const juce::ScopedLock lock (store().getLock());
        never->url = samples.file ("never.wav").getFullPathName();
    }
    ASSERT_NO_FATAL_FAILURE (reloadWithItsFilesGone (samples.file ("Kit.kivsmpl"), { low, high }));
    ASSERT_EQ (zoneCount (0), 3);
    ASSERT_EQ (zoneAt (0, 0)->frameCount.load(), 24000) << "the source plays what the preset carried";
    // Taken before the layer is pasted back into this instance, so it stays the reference that
    // both pasted versions are compared with.
    const auto sourceState = stateOf (*core);

    // COPY writes the audio of the files that are gone, then puts the layer on the clipboard.
    auto& sourcePage = e.getLayerPage (0);
    // A true result means only that the copy has started. The files are written while the message
    // loop runs, so the clipboard must not be read until isCopying is false.
    ASSERT_TRUE (sourcePage.copyLayer());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&sourcePage] { return ! sourcePage.isCopying(); }, 60000));
    const auto copies = core->getProperties()->getSettingsFolder().getChildFile (LayerClipboard::copiesFolderName);
    // Two files for three zones: never.wav has no audio to write, so it gets no copy and shows up
    // in the message after the paste.
    EXPECT_EQ (kivtest::namesIn (copies), juce::StringArray ({ "high.wav", "low.wav" }));
    const auto text = juce::SystemClipboard::getTextFromClipboard();
    // The two samples have 46050 frames together, so even one character per frame would go far
    // beyond this limit.
    EXPECT_LT (text.length(), 8000) << "the clipboard names files: it carries no audio";

    // Another instance pastes it, and says which zone came without audio.
    editortest::EditorSession other;
    auto& otherEditor = other.open();
    ASSERT_TRUE (otherEditor.getLayerPage (0).pasteLayer());
    editortest::waitForLoads (*other.core->getAudioDataLoader());
    auto& info = otherEditor.getInfoDialog();
    // The editor is not on a screen here, so isShowing would not help; having a parent component
    // is the sign that the box was opened.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&info] { return info.getParentComponent() != nullptr; }, 60000));
    // The message counts zones from 1 and names layers by letter: index 2 of layer 0 becomes
    // "Layer A, zone 3".
    EXPECT_EQ (info.getText(), "1 pasted zone came without audio:\nLayer A, zone 3 (never.wav): File not found");

    // Saved with its zones naming files, and loaded into a fresh instance:
    // it plays the source, sample for sample, at 44.1 and at 96 kHz. So
    // does the layer pasted back into the instance it came from.
    set (*other.core, ParameterIds::includewaveinpreset, 0.0f);
    // Without embedded audio this state only names files, so the fresh instance has to read the
    // copies that COPY wrote.
    const auto pastedState = stateOf (*other.core);
    // The clipboard still holds the text copied earlier, so this pastes the layer over its own
    // source.
    ASSERT_TRUE (sourcePage.pasteLayer());
    waitForLoads();
    set (*core, ParameterIds::includewaveinpreset, 0.0f);
    const auto pastedBackState = stateOf (*core);
    // Key 53 falls in the range of low.wav, 48 to 59, and key 65 in that of high.wav, 60 to 71, so
    // each copy is heard at both rates.
    for (const double rate : { 44100.0, 96000.0 })
        for (const int key : { 53, 65 })
        {
            SCOPED_TRACE ("key " + juce::String (key) + " at " + juce::String (rate) + " Hz");
            const auto source = playedFromState (sourceState, key, rate);
            // Two silent buffers would also be equal, so the source must be shown to sound before
            // the comparison means anything.
            ASSERT_GT (rms (source), 0.05f);
            EXPECT_EQ (largestDifference (source, playedFromState (pastedState, key, rate)), 0.0f);
            EXPECT_EQ (largestDifference (source, playedFromState (pastedBackState, key, rate)), 0.0f);
        }
}

// A copied layer whose files are gone names the copies COPY wrote, not the
// gone files: pasted where the presets folder is another (so that no name
// relative to it leads to the copies), saved without its audio and loaded
// into a fresh instance, it plays the source sample for sample.
TEST_F (LayerPages, APastedLayerNamesTheCopiesItsAudioWasWrittenTo)
{
    if (editortest::startedDisplay().isEmpty())
        GTEST_SKIP() << "the clipboard needs the test's own X server";
    using namespace statefixtures;
    auto& e = open();

    TempFolder samples;
    const auto low = writeSine (samples, "low.wav", 220.0, 24000, 48000.0);
    clearLayer (0);
    addZone (0, low, 48, 59);
    ASSERT_NO_FATAL_FAILURE (reloadWithItsFilesGone (samples.file ("Kit.kivsmpl"), { low }));
    ASSERT_EQ (zoneCount (0), 1);
    const auto sourceState = stateOf (*core);

    auto& page = e.getLayerPage (0);
    ASSERT_TRUE (page.copyLayer());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&page] { return ! page.isCopying(); }, 60000));
    const auto written = core->getProperties()->getSettingsFolder().getChildFile (LayerClipboard::copiesFolderName)
                             .getChildFile ("low.wav");
    // Checked before the presets folder moves, so that a failure further down points to the name
    // in the pasted zone and not to a missing copy.
    ASSERT_TRUE (written.existsAsFile());

    // The user points the presets folder elsewhere before pasting.
    const auto presets = samples.file ("Other presets");
    ASSERT_TRUE (presets.createDirectory());
    core->getProperties()->setValue (PropertyKeys::presetDirectory, presets.getFullPathName());
    // Confirms that the new folder is in force before the paste; otherwise the test would pass
    // without trying the case it is about.
    ASSERT_EQ (core->getProperties()->getPresetDirectory(), presets);

    editortest::EditorSession other;
    auto& otherEditor = other.open();
    ASSERT_TRUE (otherEditor.getLayerPage (0).pasteLayer());
    editortest::waitForLoads (*other.core->getAudioDataLoader());
    {
        auto& otherLoader = *other.core->getAudioDataLoader();
        // The fixture's zone helpers look at its own instance, so the other instance's lists are
        // read directly, with its store locked for as long as the zone is used.
        const juce::ScopedLock lock (otherLoader.getMappingStore().getLock());
        ASSERT_EQ (otherLoader.getMappingLists().getNumZones (0), 1);
        EXPECT_EQ (otherLoader.getMappingLists().getZone (0, 0)->url, written.getFullPathName())
            << "the pasted zone names the copy";
    }

    set (*other.core, ParameterIds::includewaveinpreset, 0.0f);
    const auto pastedState = stateOf (*other.core);
    // The sample has 24000 frames, so even at one byte per frame its plain audio alone would reach
    // this limit.
    EXPECT_LT (pastedState.getSize(), 24000u) << "the state names the file and carries no audio";
    const auto source = playedFromState (sourceState, 53, 44100.0);
    ASSERT_GT (rms (source), 0.05f);
    EXPECT_EQ (largestDifference (source, playedFromState (pastedState, 53, 44100.0)), 0.0f)
        << "the layer reloaded from the copy plays the source";
}

//==============================================================================
TEST_F (SamplerPanel, ValueTextsOfTheZoneKnobs)
{
    using P = KivVintageSamplerComponent;
    struct Case
    {
        P::Knob knob;
        double value;
        const char* text;
    };
    // The frequency scale is geometric. From 32.7 Hz at 0 to 106.3 kHz at 1 is a factor of about
    // 3250, so 0.5 gives 32.7 times its square root, about 1.9 kHz, and 0.75 gives about 14.1 kHz.
    // Stretch and key follow are centred, value * 2 - 1: 0.75 reads 0.50.
    const Case cases[] {
        { P::lowPass, 0.0, "32.7 Hz" },   { P::lowPass, 0.5, "1.9 kHz" }, { P::cutoff, 0.75, "14.1 kHz" },
        { P::highPass, 1.0, "106.3 kHz" }, { P::resonance, 0.5, "50.00 %" }, { P::density, 0.123, "12.30 %" },
        { P::stretch, 0.5, "0.00 %" },    { P::stretch, 0.0, "-100.00 %" }, { P::keyFollow, 0.75, "0.50" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (knob (c.knob).getTextFromValue (c.value), c.text) << knob (c.knob).getName() << " at " << c.value;
}

TEST_F (SamplerPanel, AZoneLoadsTheKnobsAndAMovedKnobWritesItsFrame)
{
    using P = KivVintageSamplerComponent;
    // With 1001 frames the last index is 1000, so a mix-up of frame count and last frame shows in
    // the numbers below.
    auto* zone = addZone (layer, writeWave (folder.getChildFile ("z.wav"), 1001), 0, 127);
    zone->startsample = 250;
    zone->loopstartsample = 100;
    zone->loopendsample = 900;
    zone->graindensity = 0.3f;
    zone->filtercutoff = 0.6f;
    select (0);
    EXPECT_NEAR (knob (P::start).getValue(), 250.0 / 1001.0, 1e-6);
    // The end was not set by the test: a loaded zone ends on its last frame, 1000, and the knob
    // shows that as a fraction of all 1001 frames.
    EXPECT_NEAR (knob (P::end).getValue(), 1000.0 / 1001.0, 1e-6);
    EXPECT_NEAR (knob (P::density).getValue(), 0.3, 1e-6);
    EXPECT_NEAR (knob (P::lowPass).getValue(), 0.6, 1e-6);
    EXPECT_NEAR (knob (P::cutoff).getValue(), 0.6, 1e-6) << "LP and Cutoff show the same field";
    // A double-click on the loop end therefore goes to the end of this zone, not to a fixed value.
    EXPECT_EQ (knob (P::loopEnd).getDoubleClickReturnValue(), knob (P::end).getValue());

    knob (P::start).setValue (0.5, juce::sendNotificationSync);
    // 0.5 * 1001 = 500.5, cut down to the whole frame 500.
    EXPECT_EQ (zone->startsample, 500);
    EXPECT_EQ (core->getParamHelper()->getLastTouchedIndex(), core->getParams()->getIndex ("samplestartui"));
    knob (P::cutoff).setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (zone->filtercutoff, 0.25f);

    // A zone without frames reads start 0, end 1, and writes frame 0.
    auto* empty = addZone (layer, {}, 0, 127);
    empty->startsample = 40;
    select (1);
    EXPECT_EQ (knob (P::start).getValue(), 0.0);
    EXPECT_EQ (knob (P::end).getValue(), 1.0);
    knob (P::start).setValue (0.9, juce::sendNotificationSync);
    EXPECT_EQ (empty->startsample, 0);

    // An index past the layer leaves the knobs and the zones alone.
    select (7);
    knob (P::density).setValue (0.9, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (zone->graindensity, 0.3f);
}

TEST_F (SamplerPanel, EditAllWritesEveryZoneOfTheLayer)
{
    using P = KivVintageSamplerComponent;
    // Lengths of 1000, 2000 and 3000 frames over the keys 0 to 9, 10 to 19 and 20 to 29. The
    // different lengths matter for the start position further down.
    for (int i = 0; i < 3; ++i)
        addZone (layer, writeWave (folder.getChildFile ("e" + juce::String (i) + ".wav"), 1000 + 1000 * i), 10 * i, 10 * i + 9);
    select (1);
    knob (P::density).setValue (0.7, juce::sendNotificationSync);
    // With EDIT ALL off only the selected zone 1 changes; zone 0 keeps the 0.5 it was created
    // with.
    EXPECT_FLOAT_EQ (zoneAt (layer, 0)->graindensity, 0.5f);
    EXPECT_FLOAT_EQ (zoneAt (layer, 1)->graindensity, 0.7f);

    panel->setEditAll (true);
    knob (P::density).setValue (0.6, juce::sendNotificationSync);
    knob (P::start).setValue (0.5, juce::sendNotificationSync);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (zoneAt (layer, i)->graindensity, 0.6f) << i;
        // The knob's fraction is applied to each zone's own length, giving 500, 1000 and 1500,
        // instead of copying the selected zone's frame number to all.
        EXPECT_EQ (zoneAt (layer, i)->startsample, (1000 + 1000 * i) / 2) << i << ": the same place in each sample";
    }

    // Selecting a zone of another stretch mode runs the combo handler, which writes it everywhere.
    zoneAt (layer, 2)->stretchmode = 3;
    // The combo's notification arrives asynchronously; the short message loop inside select is
    // what lets its handler run before the check.
    select (2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (zoneAt (layer, i)->stretchmode, 3) << i;

    panel->getLoopLed().setToggleState (true, juce::sendNotificationSync);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (zoneAt (layer, i)->loopenabled, 1) << i;
}

TEST_F (SamplerPanel, ModesShowHideAndDimTheirKnobs)
{
    using P = KivVintageSamplerComponent;
    auto* zone = addZone (layer, writeWave (folder.getChildFile ("m.wav"), 500), 0, 127);
    select (0);
    auto& filter = panel->getFilterModeBox();
    auto& stretchBox = panel->getStretchModeBox();
    // Sums up a knob in one word. Hidden comes first, because the alpha of an invisible knob says
    // nothing; below 0.5 counts as dim.
    auto state = [&] (P::Knob k) {
        auto& c = knob (k);
        return c.isVisible() ? (c.getAlpha() < 0.5f ? "dim" : "lit") : "hidden";
    };

    // The zone stores the combo id less one: id 2 becomes mode 1 and id 5 becomes mode 4. Mode 1
    // swaps Cutoff and Key follow for the LP and HP knobs.
    filter.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_STREQ (state (P::lowPass), "lit");
    EXPECT_STREQ (state (P::highPass), "lit");
    EXPECT_STREQ (state (P::cutoff), "hidden");
    EXPECT_STREQ (state (P::keyFollow), "hidden");
    EXPECT_EQ (zone->filtermode, 1);
    // In the first mode the cutoff and resonance knobs stay in place but are dimmed, while LP and
    // HP disappear.
    filter.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_STREQ (state (P::lowPass), "hidden");
    EXPECT_STREQ (state (P::cutoff), "dim");
    EXPECT_STREQ (state (P::resonance), "dim");
    filter.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_STREQ (state (P::cutoff), "lit");
    EXPECT_STREQ (state (P::keyFollow), "lit");
    EXPECT_STREQ (state (P::highPass), "hidden");
    EXPECT_EQ (zone->filtermode, 4);

    const P::Knob grain[] { P::randomPosition, P::randomPitch, P::density, P::stereo, P::window, P::direction, P::octave };
    struct Case
    {
        int id;
        const char* stretchKnobs;
        const char* grainKnobs;
    };
    // Id 4 lights all the knobs, id 2 only the stretch pair, and id 1 none. Starting with the lit
    // case makes each later dimming a real change.
    for (auto c : { Case { 4, "lit", "lit" }, Case { 2, "lit", "dim" }, Case { 1, "dim", "dim" } })
    {
        stretchBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_STREQ (state (P::stretch), c.stretchKnobs) << c.id;
        EXPECT_STREQ (state (P::size), c.stretchKnobs) << c.id;
        for (auto k : grain)
            EXPECT_STREQ (state (k), c.grainKnobs) << c.id << " " << knob (k).getName();
        EXPECT_EQ (zone->stretchmode, c.id - 1);
    }

    // Written straight into the zone, so select has to run again before the loop knobs light up.
    zone->loopenabled = 1;
    select (0);
    EXPECT_STREQ (state (P::loopEnd), "lit");
    panel->getLoopLed().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (zone->loopenabled, 0);
    EXPECT_STREQ (state (P::loopStart), "dim");
    EXPECT_STREQ (state (P::loopEnd), "dim");
}

TEST_F (SamplerPanel, AutomatedLoopEndMovesTheKnobOnlyWhileThePanelShows)
{
    if (editortest::startedDisplay().isEmpty())
        GTEST_SKIP() << "showing needs the test's own X server";
    using P = KivVintageSamplerComponent;
    auto* zone = addZone (layer, writeWave (folder.getChildFile ("auto.wav"), 1001), 0, 127);
    zone->loopendsample = 100;
    select (0);
    auto* loopEnd = core->getParams()->getParameter ("sampleloopendui");

    // Hidden: the change is dropped.
    kivtest::AudioThread host;
    host.run ([&] { loopEnd->setValueNotifyingHost (0.5f); });
    // Three poll periods give the panel time to pick the value up, if it did so while hidden. The
    // loop end must still be 100.
    kivtest::runMessageLoopFor (3 * P::parameterPollMs);
    EXPECT_EQ (zone->loopendsample, 100);

    parent.setSize (400, 220);
    parent.addAndMakeVisible (*panel);
    parent.addToDesktop (0);
    parent.setVisible (true);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return panel->isShowing(); }, 60000));

    // Differs from the 0.5 sent while hidden, so the expected frame, 0.75 * 1001 = 750.75 cut to
    // 750, can only come from this change.
    host.run ([&] { loopEnd->setValueNotifyingHost (0.75f); });
    const auto sent = juce::Time::getMillisecondCounter();
    // The panel's own poll takes the value (every parameterPollMs); how long
    // the message loop took here is recorded, not asserted.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return zone->loopendsample == 750; }, 60000));
    RecordProperty ("msUntilTheZoneFollowed", (int) (juce::Time::getMillisecondCounter() - sent));
    EXPECT_NEAR (knob (P::loopEnd).getValue(), 0.75, 1e-6);
    // Takes the test's window down while the parent and the panel are both still alive.
    parent.removeFromDesktop();
}

TEST_F (SamplerPanel, TheWindowKnobDrawsRectangleTriangleAndBell)
{
    // The curve is found by its colour, so the colour scheme has to be a known one.
    editortest::useDefaultScheme();
    KivGrainWindowKnobComponent window (nullptr, "Window", 0);
    window.setSize (136, 120);
    // 120 * 0.6666667 is 80, so the base line lies at y = 77 and the full height is 76 pixels. An
    // outline pixel at y = 1 then gives (77 - 1) / 76 = 1.
    const int bottom = (int) (120 * 0.6666667f) - 3; // the window's base line
    const int height = (int) (120 * 0.6666667f) - 4;
    const auto arc = window.findColour (KivColourIds::sliderArcColourId);

    // The window's height at a fraction of its width, from the outline's top pixel in that column.
    auto heightAt = [&] (const juce::Image& image, double fraction) {
        // Leaves 8 pixels on either side: an eighth of the width is column 23, a quarter column 38
        // and the middle column 68. A column without the outline's colour counts as height 0.
        const int x = 8 + (int) (fraction * (136 - 16));
        for (int y = 0; y < bottom; ++y)
            if (editortest::colourDistance (image.getPixelAt (x, y), arc) < 60)
                return (double) (bottom - y) / height;
        return 0.0;
    };
    struct Case
    {
        double value;
        const char* name;
        double atEighth, atQuarter, atHalf;
    };
    // The triangle rises in a straight line, so an eighth of the width gives 0.25. The bell fits a
    // squared sine, about 0.15 there. At a quarter and at the middle the two agree, so only the
    // eighth tells them apart.
    const Case cases[] {
        { 0.0, "rectangle", 1.0, 1.0, 1.0 },
        { 0.5, "triangle", 0.25, 0.5, 1.0 },
        { 1.0, "bell", 0.15, 0.5, 1.0 },
    };
    for (const auto& c : cases)
    {
        window.setValue (c.value, juce::dontSendNotification);
        const auto image = editortest::paint (window);
        editortest::savePng (image, juce::String ("grain_window_") + c.name);
        // The tolerance of 0.07 is about 5 of the 76 pixels, which leaves room for the outline's
        // thickness and soft edges.
        EXPECT_NEAR (heightAt (image, 0.125), c.atEighth, 0.07) << c.name;
        EXPECT_NEAR (heightAt (image, 0.25), c.atQuarter, 0.07) << c.name;
        EXPECT_NEAR (heightAt (image, 0.5), c.atHalf, 0.07) << c.name;
    }
}
