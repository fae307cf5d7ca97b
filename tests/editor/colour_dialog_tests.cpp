// The colour dialog inside a real editor: scheme buttons, OK, and files through the chooser seam.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "widgets/ColourDialog.h"
#include "widgets/KivColourIds.h"
#include "editor/KivComponent.h"
#include "widgets/KivLookAndFeel.h"
#include "widgets/KivScalableComponent.h"
#include "widgets/InfoDialog.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"
#include "common/TestHelpers.h"

using namespace editortest;

namespace
{
// The exact text the save test expects for schemes[0]: eight colours in selector order, joined by
// semicolons, with no separator or line end after the last.
const char* defaultText = "0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141";

// Each test drives a real editor on its own core, with the file chooser scripted. A test sets
// answer, clicks Load or Save, and can check files, properties and recorded requests straight
// after the click, because the script calls done before it returns.
struct ColourDialogFixture : public ::testing::Test
{
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        core = std::make_unique<KivCore>();
        core->getProperties()->setValue ("hidebrowser", "");
        core->getProperties()->setValue ("scale", "1");
        // Stored before createEditor, since a new editor takes its colours from the properties;
        // every test therefore starts from scheme 0.
        storeScheme (ColourDialog::schemes[0]);
        editor.reset (dynamic_cast<KivComponent*> (core->createEditor()));
        // A fatal failure here keeps the test body from running, but gtest still calls TearDown,
        // which copes with a null editor.
        ASSERT_NE (editor, nullptr);
        dialog = &editor->getPresetBar().getChooser().getColourDialog();
        // The script reads answer when the click comes, not now, so a test can change it between
        // clicks.
        dialog->getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            savingAsked.push_back ((request.flags & juce::FileBrowserComponent::saveMode) != 0);
            requests.push_back (request);
            done (answer);
        });
        folder.createDirectory();
    }

    // The editor goes before the core that created it. The default scheme is put back in between,
    // while the core's properties can still be reached, so that no test's colours stay stored.
    void TearDown() override
    {
        editor.reset();
        storeScheme (ColourDialog::schemes[0]);
        core.reset();
        folder.deleteRecursively();
    }

    // Index i pairs colourKeys[i] with colour i of the scheme. expectStored relies on
    // KivColourIds::schemeOrder having the same order.
    void storeScheme (const std::array<juce::uint32, 8>& colours)
    {
        for (size_t i = 0; i < colours.size(); ++i)
            core->getProperties()->saveColour (*colourKeys[i], juce::Colour (colours[i]));
    }

    juce::String stored (size_t index) { return core->getProperties()->getValue (*colourKeys[index]); }

    // Checks both places a scheme has to reach, the stored properties and the colours the open
    // editor uses, as either could change without the other. The properties hold the ARGB value as
    // decimal text, hence juce::String (colours[i]).
    void expectStored (const std::array<juce::uint32, 8>& colours, const char* what)
    {
        for (size_t i = 0; i < colours.size(); ++i)
        {
            EXPECT_EQ (stored (i), juce::String (colours[i])) << what << " key " << *colourKeys[i];
            EXPECT_EQ (editor->findColour (KivColourIds::schemeOrder[i]).getARGB(), colours[i]) << what << " id " << i;
        }
    }

    // The mouse-down alone, so that a test can look at the state between press and release.
    static void press (KivTextButtonComponent& button)
    {
        button.mouseDown (mouseAt (button, button.getLocalBounds().getCentre().toFloat()));
    }
    static void release (KivTextButtonComponent& button)
    {
        button.mouseUp (mouseAt (button, button.getLocalBounds().getCentre().toFloat()));
    }
    static void click (KivTextButtonComponent& button)
    {
        press (button);
        release (button);
    }

    bool overlayOpen() { return core->getParamHelper()->overlayOpen; }

    // Declared before the editor, so that the core is destroyed after it even when the members go
    // without TearDown.
    std::unique_ptr<KivCore> core;
    std::unique_ptr<KivComponent> editor;
    // Borrowed from the editor's preset chooser; not to be used once the editor is reset.
    ColourDialog* dialog = nullptr;
    juce::File folder { kivtest::uniqueTemporaryFolder ("kivcolourdialog") };
    // What the scripted chooser returns; a default juce::File stands for a cancelled choice.
    juce::File answer;
    // One entry for each time the chooser was asked, true for a save.
    std::vector<bool> savingAsked;
    std::vector<FileChooserSeam::Request> requests;
};
} // namespace

// The size and layout are checked while the dialog has no parent yet: they are fixed before it
// opens, and opening only has to place and show it.
TEST_F (ColourDialogFixture, OpensCentredWithTheCurrentScheme)
{
    EXPECT_EQ (dialog->getParentComponent(), nullptr);
    EXPECT_EQ (dialog->getWidth(), 730);
    EXPECT_EQ (dialog->getHeight(), 450);
    EXPECT_EQ (dialog->getOkButton().getBounds(), juce::Rectangle<int> (325, 410, 80, 20));
    EXPECT_EQ (dialog->getSelector (6).getBounds(), juce::Rectangle<int> (470, 60, 140, 160));
    EXPECT_EQ (dialog->getLoadButton().getBounds(), juce::Rectangle<int> (620, 260, 60, 20));

    editor->getPresetBar().getChooser().openColourDialog();
    auto& content = editor->getContent();
    // The last child is the topmost in JUCE, so nothing in the content covers the dialog.
    EXPECT_EQ (content.getIndexOfChildComponent (dialog), content.getNumChildComponents() - 1);
    EXPECT_EQ (dialog->getBounds().getCentre(), juce::Point<int> (content.getWidth() / 2, content.getHeight() / 2));
    EXPECT_TRUE (overlayOpen());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (dialog->getSelector (i).getCurrentColour().getARGB(), ColourDialog::schemes[0][(size_t) i]) << i;
    EXPECT_EQ (dialog->getHintLabel().findColour (juce::Label::textColourId).getARGB(), 0xffdadadau);

    // On a transparent background the corner pixel keeps the fill's own alpha, 0xcc; an opaque one
    // would blend it to 0xff.
    const auto image = paint (*dialog, juce::Colour (0x00000000));
    EXPECT_EQ (image.getPixelAt (5, 450 - 5).getARGB(), 0xcc232323u); // the translucent fill
}

TEST_F (ColourDialogFixture, EachSchemeButtonStoresAndAppliesAllEight)
{
    editor->getPresetBar().getChooser().openColourDialog();
    // Runs downwards because scheme 0 is already stored: its button clicked first would pass even
    // if it did nothing. This way each click has to replace another scheme.
    for (int s = ColourDialog::numSchemes - 1; s >= 0; --s)
    {
        click (dialog->getSchemeButton (s));
        expectStored (ColourDialog::schemes[(size_t) s], ColourDialog::schemeNames[(size_t) s]);
        const auto image = paint (editor->getContent());
        // The browser frame shows the scheme's first colour, so a pixel on it proves that the
        // click reached the painting and not only the colour table.
        EXPECT_LE (colourDistance (image.getPixelAt (3, 400), juce::Colour (ColourDialog::schemes[(size_t) s][0])), 3)
            << ColourDialog::schemeNames[(size_t) s] << " browser frame";
    }
}

TEST_F (ColourDialogFixture, OkClosesOnItsPressAndStoresOnceMore)
{
    editor->getPresetBar().getChooser().openColourDialog();
    click (dialog->getSchemeButton (1));
    // Plants a value that is no scheme colour. Finding schemes[1][0] there after the press proves
    // that OK stored the dialog's colours again, rather than the scheme button's earlier store
    // still standing.
    core->getProperties()->setValue (*colourKeys[0], "1");

    press (dialog->getOkButton());
    EXPECT_EQ (dialog->getParentComponent(), nullptr);
    EXPECT_FALSE (overlayOpen());
    EXPECT_EQ (stored (0), juce::String (ColourDialog::schemes[1][0]));

    // Planted again, so that a second store on the release would show.
    core->getProperties()->setValue (*colourKeys[0], "1");
    release (dialog->getOkButton());
    EXPECT_EQ (stored (0), "1"); // the release does nothing
}

TEST_F (ColourDialogFixture, SaveWritesTheSchemeOrReportsTheFailure)
{
    editor->getPresetBar().getChooser().openColourDialog();
    click (dialog->getSchemeButton (0));

    answer = folder.getChildFile ("mine"); // used as chosen, no extension added
    click (dialog->getSaveButton());
    EXPECT_EQ (savingAsked, std::vector<bool> { true });
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Save colors");
    // saveMode is 2 and canSelectFiles 4, which make 6; warnAboutOverwriting would add 128.
    EXPECT_EQ (requests[0].flags, 6); // save mode for files, no overwrite warning
    EXPECT_EQ (requests[0].patterns, "*.kivsamplercolor");
    EXPECT_EQ (requests[0].initialLocation, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    EXPECT_EQ (answer.loadFileAsString(), juce::String (defaultText));

    answer = juce::File(); // cancelled
    click (dialog->getSaveButton());
    // Checked before the failing save below, which leaves the info box on the editor.
    EXPECT_EQ (editor->getInfoDialog().getParentComponent(), nullptr);

    answer = folder; // a folder cannot be replaced by a file
    click (dialog->getSaveButton());
    EXPECT_EQ (editor->getInfoDialog().getText(), "Could not write " + folder.getFullPathName() + ": a folder has that name");
    EXPECT_EQ (editor->getInfoDialog().getParentComponent(), &editor->getContent());
    EXPECT_TRUE (overlayOpen());
    // The failure concerns the file only; the scheme in use stays as it was.
    expectStored (ColourDialog::schemes[0], "after the failed write");
}

TEST_F (ColourDialogFixture, LoadThroughTheChooser)
{
    editor->getPresetBar().getChooser().openColourDialog();
    auto seven = ColourDialog::schemes[1];
    seven[7] = 0xff000000; // the missing eighth item reads 0 and the selector makes it opaque

    struct Case { const char* name; const char* text; bool exists; std::array<juce::uint32, 8> expected; };
    const Case cases[] = {
        { "blue I", "0xff1c1d1e;0xffdcd6d6;0xff9bdaef;0xff61cfec;0xff007997;0xff86e6ff;0xff252627;0xff252627", true, ColourDialog::schemes[1] },
        { "six items change nothing", "0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6", true, ColourDialog::schemes[1] },
        { "missing file changes nothing", "", false, ColourDialog::schemes[1] },
        { "hand-edited default", "FF191919; 0xFFdadada\r\n;0xffefefef;0x00ffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141;", true, ColourDialog::schemes[0] },
        { "seven items", "0xff1c1d1e;0xffdcd6d6;0xff9bdaef;0xff61cfec;0xff007997;0xff86e6ff;0xff252627", true, seven },
    };
    for (const auto& c : cases)
    {
        answer = folder.getChildFile ("load.kivsamplercolor");
        // All cases share one file name, so the previous file has to go for the missing-file case
        // to find none.
        answer.deleteFile();
        if (c.exists)
        {
            ASSERT_TRUE (answer.replaceWithText (c.text));
        }
        click (dialog->getLoadButton());
        expectStored (c.expected, c.name);
        EXPECT_FALSE (savingAsked.back()) << c.name;
        EXPECT_EQ (requests.back().title, "Load colors");
        EXPECT_EQ (requests.back().flags, 5) << "open mode for files";
    }
    // Left by the last case, seven items: 0xff000000 in decimal, so the property holds the opaque
    // value and not the 0 that was read.
    EXPECT_EQ (stored (7), "4278190080");
}

TEST_F (ColourDialogFixture, ASchemeStoredBeforeOpeningIsWhatTheEditorShows)
{
    // Closed before the scheme is stored, so the new editor can only have it from the properties.
    // The fixture's dialog pointer went with the old editor and is not used here.
    editor.reset();
    storeScheme (ColourDialog::schemes[1]);
    editor.reset (dynamic_cast<KivComponent*> (core->createEditor()));
    ASSERT_NE (editor, nullptr);
    const auto image = paint (editor->getContent());
    EXPECT_EQ (image.getPixelAt (3, 400).getARGB(), 0xff1c1d1eu); // "Blue I" browser frame
}
