// The colour dialog used as a person uses it: the editor in a real X11 window on
// the test's own Xvfb, the mouse pressed through XTEST at the dialog's own
// coordinates, and the result read back from the X server and the settings file.
#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"
#include "widgets/ColourDialog.h"
#include "widgets/KivColourIds.h"
#include "editor/KivComponent.h"
#include "widgets/KivScalableComponent.h"
#include "widgets/InfoDialog.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"

using namespace editortest;

namespace
{
using Scheme = std::array<juce::uint32, 8>;

// With the content at 1330 x 720 the 730 x 450 dialog sits at (300, 135).
constexpr juce::Point<int> dialogOrigin { 300, 135 };
constexpr juce::Point<int> okCentre { 300 + 325 + 40, 135 + 410 + 10 };
constexpr juce::Point<int> loadCentre { 300 + 620 + 30, 135 + 260 + 10 };
constexpr juce::Point<int> saveCentre { 300 + 620 + 30, 135 + 290 + 10 };
constexpr juce::Point<int> infoOkCentre { 625 + 40, 480 + 10 };
constexpr juce::Point<int> browserFrame { 3, 400 };

juce::Point<int> schemeCentre (int scheme)
{
    return dialogOrigin + juce::Point<int> (620 + 30, 70 + 30 * scheme + 10);
}

/** A point inside the colour swatch at the top of a selector, clear of its text. */
juce::Point<int> swatch (int selector)
{
    constexpr std::array<juce::Point<int>, 8> places { { { 20, 60 }, { 170, 60 }, { 20, 230 }, { 170, 230 },
                                                         { 320, 60 }, { 320, 230 }, { 470, 60 }, { 470, 230 } } };
    return dialogOrigin + places[(size_t) selector] + juce::Point<int> (10, 10);
}

struct ColourWindowFixture : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        setSetting ("scale", juce::String (scale));
        storeScheme (ColourDialog::schemes[0]);

        ASSERT_NO_FATAL_FAILURE (showWindow());
        ASSERT_EQ (editor->getWidth(), juce::roundToInt (1330 * scale));
        dialog = &editor->getPresetBar().getChooser().getColourDialog();
        dialog->getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            savingAsked.push_back ((request.flags & juce::FileBrowserComponent::saveMode) != 0);
            requests.push_back (request);
            done (answer);
        });
        folder.createDirectory();
        ASSERT_TRUE (waitForPixel (browserFrame, juce::Colour (ColourDialog::schemes[0][0]), 0)) << "the window never showed";
    }

    void TearDown() override
    {
        close();
        storeScheme (ColourDialog::schemes[0]);
        folder.deleteRecursively();
    }

    void storeScheme (const Scheme& colours)
    {
        for (size_t i = 0; i < colours.size(); ++i)
            core->getProperties()->saveColour (*colourKeys[i], juce::Colour (colours[i]));
    }

    /** The eight keys as the settings file on disk holds them. */
    std::array<juce::String, 8> storedOnDisk()
    {
        // The settings' own writer writes what waits first.
        core->getProperties()->saveSettings();
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = true;
        juce::PropertiesFile disk (core->getProperties()->getSettingsFile(), options);
        std::array<juce::String, 8> values;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = disk.getValue (*colourKeys[i]);
        return values;
    }

    void expectStored (const Scheme& colours, const juce::String& what)
    {
        const auto disk = storedOnDisk();
        for (size_t i = 0; i < colours.size(); ++i)
        {
            EXPECT_EQ (disk[i], juce::String (colours[i])) << what << ": key " << *colourKeys[i] << " on disk";
            EXPECT_EQ (editor->findColour (KivColourIds::schemeOrder[i]).getARGB(), colours[i]) << what << ": colour " << i;
        }
    }

    /** Lets the editor paint until the pixel shows the colour (within the tolerance). */
    bool waitForPixel (juce::Point<int> p, juce::Colour colour, int tolerance)
    {
        return kivtest::runMessageLoopUntil ([&] {
            const auto pixels = grab();
            return pixels.isValid() && colourDistance (juce::Colour (pixels.at (p.x, p.y)), colour) <= tolerance;
        }, 60000);
    }

    /** Opens the dialog as a person does: the preset field's menu, "Change colour...". */
    void openThroughTheMenu()
    {
        ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::changeColourResult,
                                                     [this] { return dialog->getParentComponent() != nullptr; }));
        ASSERT_EQ (dialog->getParentComponent(), &editor->getContent()) << "the menu entry did not open the dialog";
    }

    bool overlayOpen() { return core->getParamHelper()->overlayOpen; }

    float scale = 1.0f;
    ColourDialog* dialog = nullptr;
    juce::File folder { kivtest::uniqueTemporaryFolder ("kivcolourwindow") };
    juce::File answer;
    std::vector<bool> savingAsked;
    std::vector<FileChooserSeam::Request> requests;
};
} // namespace

TEST_F (ColourWindowFixture, TheMenuOpensTheDialogAndEachSchemeButtonRepaintsTheEditor)
{
    const auto before = grab ("colour_window_before");
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    EXPECT_TRUE (overlayOpen());
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (300, 135, 730, 450));
    ASSERT_TRUE (waitForPixel (swatch (1), juce::Colour (ColourDialog::schemes[0][1]), 0)) << "the text selector's swatch";
    const auto opened = grab ("colour_window_open");
    EXPECT_NE (opened.at (dialogOrigin.x + 5, dialogOrigin.y + 5), before.at (dialogOrigin.x + 5, dialogOrigin.y + 5))
        << "the dialog's veil covers the editor";

    for (int s = ColourDialog::numSchemes - 1; s >= 0; --s)
    {
        const auto& scheme = ColourDialog::schemes[(size_t) s];
        const juce::String name (ColourDialog::schemeNames[(size_t) s]);

        // The press stores and applies all eight at once; the release adds nothing.
        moveAndWait (schemeCentre (s));
        pressAndWait (schemeCentre (s));
        expectStored (scheme, name + " after the press");
        releaseAndWait (schemeCentre (s));

        EXPECT_TRUE (waitForPixel (browserFrame, juce::Colour (scheme[0]), 3)) << name << ": the browser frame";
        const auto shown = grab ("colour_window_" + name.replace (" ", "_").toLowerCase());
        for (int i = 0; i < 8; ++i)
            EXPECT_LE (colourDistance (juce::Colour (shown.at (swatch (i).x, swatch (i).y)), juce::Colour (scheme[(size_t) i])), 1)
                << name << ": swatch " << i;
    }
}

TEST_F (ColourWindowFixture, OkActsOnItsPressAndItsReleaseDoesNothing)
{
    const auto before = grab ("colour_window_before_ok");
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    click (schemeCentre (0));
    core->getProperties()->setValue (*colourKeys[0], "1");

    moveAndWait (okCentre);
    pressAndWait (okCentre);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return dialog->getParentComponent() == nullptr; }, 60000));
    EXPECT_FALSE (overlayOpen());
    EXPECT_EQ (storedOnDisk()[0], juce::String (ColourDialog::schemes[0][0])) << "OK stores once more";

    core->getProperties()->setValue (*colourKeys[0], "1");
    releaseAndWait (okCentre);
    kivtest::runMessageLoopFor (100);
    EXPECT_EQ (core->getProperties()->getValue (*colourKeys[0]), "1") << "the release stored again";

    // Where the dialog was, the editor shows again as it did before.
    const juce::Rectangle<int> area (dialogOrigin.x, dialogOrigin.y, 730, 450);
    int different = -1;
    kivtest::runMessageLoopUntil ([&] {
        const auto now = grab();
        different = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                different += now.at (x, y) != before.at (x, y) ? 1 : 0;
        return different == 0;
    }, 60000);
    grab ("colour_window_after_ok");
    EXPECT_EQ (different, 0) << "pixels under the closed dialog that differ from before it opened";
}

TEST_F (ColourWindowFixture, SaveWritesTheDefaultSchemeAndAFailureShowsTheInfoBox)
{
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    click (schemeCentre (0));

    answer = folder.getChildFile ("mine");
    click (saveCentre);
    EXPECT_EQ (savingAsked, std::vector<bool> { true });
    EXPECT_EQ (answer.loadFileAsString(),
               juce::String ("0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141"));

    // A folder cannot be replaced by a file: the user is told, nothing else changes.
    answer = folder;
    click (saveCentre);
    auto& info = editor->getInfoDialog();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.getParentComponent() == &editor->getContent(); }, 60000));
    EXPECT_EQ (info.getText(), "Could not write " + folder.getFullPathName() + ": a folder has that name");
    EXPECT_TRUE (overlayOpen());
    expectStored (ColourDialog::schemes[0], "after the failed write");

    // The box spans (440, 210) to (890, 510): its fill inside, its black outline
    // on the edges, and nothing dark just outside (the veil over the dialog).
    const juce::Colour box (0xff5a5a5a); // 0xff191919 brighter by 0.4
    ASSERT_TRUE (waitForPixel ({ 500, 400 }, box, 2)) << "the info box";
    const auto shown = grab ("colour_window_info");
    auto red = [&] (int x, int y) { return (int) juce::Colour (shown.at (x, y)).getRed(); };
    for (auto inside : { juce::Point<int> (443, 300), juce::Point<int> (887, 300), juce::Point<int> (665, 213), juce::Point<int> (665, 507) })
        EXPECT_LE (colourDistance (juce::Colour (shown.at (inside.x, inside.y)), box), 2) << inside.toString();
    for (auto edge : { juce::Point<int> (440, 300), juce::Point<int> (889, 300), juce::Point<int> (665, 210), juce::Point<int> (665, 509) })
        EXPECT_LT (red (edge.x, edge.y), 0x40) << edge.toString();
    for (auto outside : { juce::Point<int> (437, 300), juce::Point<int> (892, 300), juce::Point<int> (665, 207), juce::Point<int> (665, 512) })
        EXPECT_GT (red (outside.x, outside.y), 0x40) << outside.toString();

    // The veil takes clicks: "Blue I" lies outside the box, under the veil.
    click (schemeCentre (1));
    kivtest::runMessageLoopFor (150);
    expectStored (ColourDialog::schemes[0], "after a click on the veil");

    // "OK" at (625, 480) closes the box and clears the flag; the colour dialog stays.
    click (infoOkCentre);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.getParentComponent() == nullptr; }, 60000));
    EXPECT_FALSE (overlayOpen());
    EXPECT_EQ (dialog->getParentComponent(), &editor->getContent());
}

TEST_F (ColourWindowFixture, LoadThroughTheChooser)
{
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    const auto& blue = ColourDialog::schemes[1];
    auto blackKnob = blue;
    blackKnob[7] = 0xff000000; // the missing eighth item reads 0, the selector makes it opaque

    juce::MemoryBlock garbage;
    juce::Random random (16);
    for (int i = 0; i < 4096; ++i)
    {
        const auto byte = (juce::uint8) random.nextInt (256);
        garbage.append (&byte, 1);
    }

    struct Case { const char* name; std::function<void (const juce::File&)> make; Scheme expected; };
    const Case cases[] = {
        { "blue I", [] (const juce::File& f) { f.replaceWithText ("0xff1c1d1e;0xffdcd6d6;0xff9bdaef;0xff61cfec;0xff007997;0xff86e6ff;0xff252627;0xff252627"); }, blue },
        { "six items change nothing", [] (const juce::File& f) { f.replaceWithText ("0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6"); }, blue },
        { "missing file changes nothing", [] (const juce::File& f) { f.deleteFile(); }, blue },
        { "empty file changes nothing", [] (const juce::File& f) { f.replaceWithText (""); }, blue },
        { "binary garbage changes nothing", [&] (const juce::File& f) { f.replaceWithData (garbage.getData(), garbage.getSize()); }, blue },
        { "over 64 KiB is refused", [] (const juce::File& f) {
              f.replaceWithText ("0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141"
                                 + juce::String::repeatedString (" ", 70000)); }, blue },
        { "nine items and # quoting", [] (const juce::File& f) {
              f.replaceWithText ("FF191919; 0xFFdadada\r\n;0xffefefef;#0xffc03838#;0x00ff3a3a3a;0xfff6f6f6;0xff272727;0xff414141;0xff123456"); },
          ColourDialog::schemes[0] },
        { "seven items", [] (const juce::File& f) { f.replaceWithText ("0xff1c1d1e;0xffdcd6d6;0xff9bdaef;0xff61cfec;0xff007997;0xff86e6ff;0xff252627"); }, blackKnob },
    };
    for (const auto& c : cases)
    {
        answer = folder.getChildFile ("load.kivsamplercolor");
        c.make (answer);
        // This case's press has asked the chooser, and its release has let
        // the button go, before anything is read: on a busy machine a
        // press still held from the case before would stand for this one.
        const auto asked = savingAsked.size();
        auto& load = dialog->getLoadButton();
        click (loadCentre);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return savingAsked.size() > asked && ! load.getToggleState(); }, 60000))
            << c.name << ": the click did not reach Load";
        EXPECT_FALSE (savingAsked.back()) << c.name;
        expectStored (c.expected, c.name);
        EXPECT_TRUE (waitForPixel (browserFrame, juce::Colour (c.expected[0]), 3)) << c.name << ": the browser frame";
        EXPECT_TRUE (waitForPixel (swatch (7), juce::Colour (c.expected[7]), 1)) << c.name << ": the knob swatch";
    }
    EXPECT_EQ (storedOnDisk()[7], "4278190080");
}

TEST_F (ColourWindowFixture, AColourTypedIntoASelectorIsStoredAndShown)
{
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());

    // A click on the background selector's hex text opens its editor; the typed
    // digits replace the selected text and Return ends the edit.
    click (dialogOrigin + juce::Point<int> (20 + 70, 60 + 16));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; }, 60000))
        << "no text editor took the keyboard";
    for (const char* key : { "1", "2", "3", "4", "5", "6", "Return" })
    {
        input.tapKey (key);
        kivtest::runMessageLoopFor (20);
    }

    auto scheme = ColourDialog::schemes[0];
    scheme[0] = 0xff123456; // the selector has no alpha channel: opaque
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return storedOnDisk()[0] == juce::String (scheme[0]); }, 60000))
        << "stored: " << storedOnDisk()[0];
    expectStored (scheme, "typed");
    EXPECT_TRUE (waitForPixel (browserFrame, juce::Colour (scheme[0]), 3)) << "the browser frame";
    grab ("colour_window_typed");
}

struct ScaledEditorFixture : public ColourWindowFixture
{
    ScaledEditorFixture() { scale = 1.5f; }
};

TEST_F (ScaledEditorFixture, TheMenuIsAsWideAsTheFieldLooks)
{
    auto* menu = openPresetMenu();
    ASSERT_NE (menu, nullptr);
    const auto& chooser = editor->getPresetBar().getChooser();
    EXPECT_GE (menu->getWidth(), (int) (chooser.getWidth() * 1.5f));
    juce::PopupMenu::dismissAllActiveMenus();
    kivtest::runMessageLoopFor (100);
}

TEST_F (ColourWindowFixture, ThePresetFieldShowsTheNameAndItsMenuTogglesProgramChange)
{
    auto& chooser = editor->getPresetBar().getChooser();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return chooser.getShownName() == "Startup"; }, 60000));
    const auto field = editor->getLocalArea (&chooser, chooser.getLocalBounds());
    int background = 0, text = 0;
    const auto count = [&] (const kivtest::WindowPixels& pixels) {
        background = text = 0;
        for (int y = field.getY(); y < field.getBottom(); ++y)
            for (int x = field.getX() + 6; x < field.getRight() - 6; ++x)
            {
                const juce::Colour c (pixels.at (x, y));
                background += colourDistance (c, juce::Colour (0xff292828)) <= 2 ? 1 : 0;
                text += colourDistance (c, juce::Colour (0xffc8c8c8)) <= 8 ? 1 : 0;
            }
        return background > field.getWidth() * 5 && text > 20;
    };
    // The name shows once the field is painted with it.
    const auto pixels = grabShowing (count, "preset_field_startup");
    ASSERT_TRUE (pixels.isValid());
    count (pixels);
    EXPECT_GT (background, field.getWidth() * 5) << "the field's own fill";
    EXPECT_GT (text, 20) << "the name's letters";

    // The menu of a fresh instance: every entry but "Save" and the sample items.
    auto* menu = openPresetMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getNumChildComponents(), 10);
    auto menuPixels = kivtest::grabWindowPixels ((unsigned long) (juce::pointer_sized_uint) menu->getWindowHandle());
    if (menuPixels.isValid())
        savePng (kivtest::toImage (menuPixels), "preset_menu_fresh");
    juce::PopupMenu::dismissAllActiveMenus();
    kivtest::runMessageLoopFor (200);

    // "MIDI Program Change Enabled" chosen twice leaves the setting as it was.
    auto* settings = core->getProperties();
    const bool first = settings->midiProgramChangeEnabled.load();
    for (int round = 1; round <= 2; ++round)
    {
        const bool wanted = (round == 1) != first;
        ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::programChangeResult,
                                                     [&] { return settings->midiProgramChangeEnabled.load() == wanted; }));
        kivtest::runMessageLoopFor (100);
        EXPECT_EQ (settings->midiProgramChangeEnabled.load(), wanted) << "round " << round;
    }
}
