// The global settings page: what it reads at construction, what its controls store, and closing.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/KivComponent.h"
#include "widgets/KivScalableComponent.h"
#include "panels/KivSettingsComponent.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"
#include "common/TestHelpers.h"

using namespace editortest;

namespace
{
// Gives each test a fresh core, a host component of 1330 by 720 and a temporary folder. Tests call
// build() when they want a page, so they can change the stored settings first and see what the
// constructor reads.
struct SettingsPageFixture : public ::testing::Test
{
    void SetUp() override
    {
        // Creates the message manager on the test's thread before any component exists; the
        // dispatch loops run later need it too.
        juce::MessageManager::getInstance();
        useDefaultScheme();
        core = std::make_unique<KivCore>();
        content.setSize (1330, 720);
        folder.createDirectory();
        // "\x01" stands for "no such key": getValue returns it only as the fallback, so a stored
        // empty text is still told apart from a missing entry.
        saved.octave = settings().getValue (PropertyKeys::octaveProperty, "\x01");
        saved.warning = settings().getValue (PropertyKeys::enableSampleNotFoundWarningDialogProperty, "\x01");
    }

    void TearDown() override
    {
        // The page was built on a pointer to the core, so it goes first. The core must outlive
        // both restore calls, which reach the settings through it.
        page.reset();
        restore (PropertyKeys::octaveProperty, saved.octave);
        restore (PropertyKeys::enableSampleNotFoundWarningDialogProperty, saved.warning);
        core.reset();
        folder.deleteRecursively();
    }

    void restore (const juce::String& key, const juce::String& value)
    {
        if (value == "\x01")
            settings().removeValue (key);
        else
            settings().setValue (key, value);
    }

    KivPropertiesBase& settings() { return *core->getProperties(); }

    // Replaces any earlier page, so references taken from a previous build() dangle afterwards.
    // The page gets bounds but no parent.
    KivSettingsComponent& build()
    {
        page = std::make_unique<KivSettingsComponent> (core.get(), &content);
        page->setBounds (265, 160, 800, 400);
        // The script answers within the call itself, with whatever `answer` holds at that moment.
        // Tests therefore set `answer` before they click.
        page->getDirectoryChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            ++choosersOpened;
            lastRequest = request;
            done (answer);
        });
        return *page;
    }

    // Hands press and release straight to the button, so it works even when the button is on no
    // visible parent.
    static void click (KivTextButtonComponent& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        button.mouseDown (mouseAt (button, centre));
        button.mouseUp (mouseAt (button, centre));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30); // text changes arrive as messages
    }

    struct { juce::String octave, warning; } saved;
    std::unique_ptr<KivCore> core;
    juce::Component content;
    std::unique_ptr<KivSettingsComponent> page;
    juce::File folder { kivtest::uniqueTemporaryFolder ("kivsettingspage") };
    juce::File answer;
    int choosersOpened = 0;
    FileChooserSeam::Request lastRequest;
};
} // namespace

TEST_F (SettingsPageFixture, OctaveComboReadsTheStoredNumber)
{
    struct Case { const char* stored; int id; juce::String text; };
    // Numbers are rounded before they are matched with an item: "4.6" selects 5, while "5.6" would
    // become 6, which has no item. Whatever matches no item leaves id 0 and an empty text; only a
    // missing key gives octave 3.
    const Case cases[] = {
        { nullptr, 3, "Octave 3" }, { "4.6", 5, "Octave 5" }, { "2", 2, "Octave 2" }, { "1", 0, "" },
        { "abc", 0, "" },           { "5.6", 0, "" },         { "-3", 0, "" },        { "1e40", 0, "" },
    };
    for (const auto& c : cases)
    {
        restore (PropertyKeys::octaveProperty, c.stored == nullptr ? juce::String ("\x01") : juce::String (c.stored));
        auto& combo = build().getOctaveComboBox();
        EXPECT_EQ (combo.getSelectedId(), c.id) << (c.stored ? c.stored : "absent");
        EXPECT_EQ (combo.getText(), c.text) << (c.stored ? c.stored : "absent");
    }

    // The synchronous notification runs the listeners before the call returns, so the stored value
    // can be checked at once.
    build().getOctaveComboBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (settings().getMiddleCOctave(), 4.0f);
}

TEST_F (SettingsPageFixture, LayoutAtEightHundredByFourHundred)
{
    auto& p = build();
    EXPECT_FALSE (p.isVisible());
    EXPECT_EQ (p.getParentComponent(), nullptr);
    EXPECT_EQ (p.getCloseButton().getBounds(), juce::Rectangle<int> (768, 2, 30, 30));
    EXPECT_EQ (p.getOctaveComboBox().getBounds(), juce::Rectangle<int> (18, 100, 120, 26));
    // The row ends at 18 + 692 = 710, which leaves 4 pixels before the button at 714.
    EXPECT_EQ (p.getPresetDirectoryEditor().getBounds(), juce::Rectangle<int> (18, 204, 692, 26));
    EXPECT_EQ (p.getChooseDirectoryButton().getBounds(), juce::Rectangle<int> (714, 204, 58, 26));
    EXPECT_EQ (p.getSampleNotFoundWarningButton().getBounds(), juce::Rectangle<int> (18, 266, 764, 26));

    const auto image = paint (p);
    // Per channel: 255 - (255 - 25) / 1.05 = 35.95, cut to 35, which is 0x23.
    EXPECT_EQ (image.getPixelAt (400, 380).getARGB(), 0xff232323u); // 0xff191919 brighter by 0.05
    EXPECT_GT (countPixels (image, { 20, 10, 300, 40 }, juce::Colour (0xffdadada), 40), 50); // the title
}

TEST_F (SettingsPageFixture, WarningSwitchStartsOnAndStores)
{
    settings().removeValue (PropertyKeys::enableSampleNotFoundWarningDialogProperty);
    auto& button = build().getSampleNotFoundWarningButton();
    EXPECT_TRUE (button.getToggleState());
    // triggerClick only posts a message, so the toggle changes while the loop below runs.
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (settings().isSampleNotFoundWarningEnabled());
    // This build() destroys the page that `button` belongs to; `button` must not be used after it.
    EXPECT_FALSE (build().getSampleNotFoundWarningButton().getToggleState()); // read back when rebuilt
}

TEST_F (SettingsPageFixture, FolderChooserOncePerPressAndOnlyExistingFoldersStored)
{
    auto& p = build();
    // The fixture does not save this key, so the test keeps the old value and puts it back at its
    // end.
    const auto before = settings().getValue (PropertyKeys::presetDirectory);

    answer = folder.getChildFile ("not there");
    click (p.getChooseDirectoryButton());
    EXPECT_EQ (choosersOpened, 1);
    EXPECT_EQ (lastRequest.title, "Please choose directory");
    // 9 is openMode (1) plus canSelectDirectories (8); canSelectFiles (4) is absent.
    EXPECT_EQ (lastRequest.flags, 9); // open mode, folders only
    EXPECT_EQ (lastRequest.patterns, "");
    EXPECT_EQ (p.getPresetDirectoryEditor().getText(), answer.getFullPathName()); // shown
    EXPECT_EQ (settings().getValue (PropertyKeys::presetDirectory), before);    // not stored

    // An empty File is how a cancelled chooser answers. The editor keeps the text of the previous
    // choice.
    answer = juce::File(); // cancelled
    click (p.getChooseDirectoryButton());
    EXPECT_EQ (choosersOpened, 2);
    EXPECT_EQ (p.getPresetDirectoryEditor().getText(), folder.getChildFile ("not there").getFullPathName());

    answer = folder;
    click (p.getChooseDirectoryButton());
    EXPECT_EQ (settings().getValue (PropertyKeys::presetDirectory), juce::File::addTrailingSeparator (folder.getFullPathName()));
    // Reached even when a check above fails, since EXPECT does not leave the test.
    if (before.isNotEmpty())
        settings().setValue (PropertyKeys::presetDirectory, before);
    else
        settings().removeValue (PropertyKeys::presetDirectory);
}

TEST_F (SettingsPageFixture, CloseTakesThePageAwayAndRepeatsHarmlessly)
{
    auto& p = build();
    // build() leaves the page without a parent, so it is added here to give closing something to
    // undo. `content` does not own it.
    content.addAndMakeVisible (p);
    click (p.getCloseButton());
    EXPECT_EQ (p.getParentComponent(), nullptr);
    EXPECT_FALSE (p.isVisible());
    click (p.getCloseButton());
    EXPECT_EQ (content.getNumChildComponents(), 0);
}

TEST (SettingsPageInEditor, TheEditorPlacesThePageInTheMiddle)
{
    juce::MessageManager::getInstance();
    auto core = std::make_unique<KivCore>();
    core->getProperties()->setValue ("hidebrowser", "");
    core->getProperties()->setValue ("scale", "1");
    std::unique_ptr<KivComponent> editor (dynamic_cast<KivComponent*> (core->createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& page = editor->getSettingsPage();
    EXPECT_EQ (page.getParentComponent(), nullptr);
    // Centred in 1330 by 720 at scale 1: (1330 - 800) / 2 = 265 and (720 - 400) / 2 = 160.
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (265, 160, 800, 400));
    // An editor must be deleted before the processor that created it.
    editor.reset();
}
