// The scheme applier: the eight colours, what it derives from them, and the lock icons.
#include <gtest/gtest.h>

#include <juce_audio_utils/juce_audio_utils.h>

#include "EditorTestSupport.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"

using namespace editortest;

namespace
{
// Swaps only the first three entries. The other five keep their defaults, so a result that differs
// between two schemes comes from the background, text or border.
KivColourScheme::Colours scheme (juce::uint32 backgroundColour, juce::uint32 textColour, juce::uint32 borderColour)
{
    auto colours = KivColourScheme::getDefaultColours();
    colours[0] = juce::Colour (backgroundColour);
    colours[1] = juce::Colour (textColour);
    colours[2] = juce::Colour (borderColour);
    return colours;
}
} // namespace

TEST (ColourScheme, DerivesWidgetColoursFromTwoSchemes)
{
    struct Case
    {
        const char* name;
        KivColourScheme::Colours colours;
        // These three are written out as literals because the test does not recompute them. The
        // rest of the expectations are built from the case's own colours.
        juce::uint32 thumb, tabText, frontTabText;
    };

    const Case cases[] = {
        // Text is nearer the border in brightness than the background is: tabs write in the background.
        { "default", KivColourScheme::getDefaultColours(), 0xff7f7f7f, 0xcc191919, 0xff191919 },
        // A light background under a white border: the dark text contrasts more.
        { "light", scheme (0xffe0e0e0, 0xff202020, 0xffffffff), 0xffededed, 0xcc202020, 0xff202020 },
    };

    for (const auto& c : cases)
    {
        // A new look and feel for each case, so a colour that apply failed to set cannot pass on a
        // value left by the case before.
        KivLookAndFeel laf;
        KivColourScheme::apply (laf, c.colours);
        const auto t = c.colours[1];
        const auto g = c.colours[0];

        for (size_t i = 0; i < c.colours.size(); ++i)
            EXPECT_EQ (laf.findColour (KivColourIds::schemeOrder[i]), c.colours[i]) << c.name;

        // The one check with a tolerance: a single step of rounding is allowed here, while the
        // others must match exactly.
        EXPECT_LE (colourDistance (laf.findColour (juce::ScrollBar::thumbColourId), juce::Colour (c.thumb)), 1) << c.name;
        // Grey levels for the default scheme: the text (218) is 21 from the border (239) and the
        // background (25) is 214, so tabs use the background. In the light case the text is 223
        // away and the background 31, so the text wins. Tabs behind the front one get the same
        // colour at alpha 0xcc, or 80%.
        EXPECT_EQ (laf.findColour (juce::TabbedButtonBar::tabTextColourId), juce::Colour (c.tabText)) << c.name;
        EXPECT_EQ (laf.findColour (juce::TabbedButtonBar::frontTextColourId), juce::Colour (c.frontTabText)) << c.name;
        EXPECT_EQ (laf.findColour (juce::Label::textColourId), t) << c.name;
        // A tenth of the way from text to background: in the default scheme 218 drops to about
        // 198. The popup background below makes the same step from the other end.
        EXPECT_EQ (laf.findColour (juce::Slider::textBoxTextColourId), t.interpolatedWith (g, 0.1f)) << c.name;
        EXPECT_EQ (laf.findColour (juce::PopupMenu::backgroundColourId), g.interpolatedWith (t, 0.1f)) << c.name;
        EXPECT_EQ (laf.findColour (juce::TextEditor::highlightColourId), c.colours[3].withAlpha ((juce::uint8) 0x66)) << c.name;
        EXPECT_EQ (laf.findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId), g.withAlpha ((juce::uint8) 0x4c));
        EXPECT_EQ (laf.findColour (KivTextButtonComponent::backgroundColourId), g);
        EXPECT_EQ (laf.findColour (KivTextButtonComponent::textColourId), t);
        EXPECT_EQ (laf.findColour (103), t) << "arrow colour";
    }
}

// Both candidates lie 0x40 from the border's 0x80, so only the tie rule decides: the second
// argument is returned.
TEST (ColourScheme, ContrastTiesGoToTheBackground)
{
    // Text and background equally far from the border in brightness.
    EXPECT_EQ (KivColourScheme::contrastPick (juce::Colour (0xff404040), juce::Colour (0xffc0c0c0), juce::Colour (0xff808080)),
               juce::Colour (0xffc0c0c0));
}

TEST (ColourScheme, BeforeAnySchemeTheProgramsIdsReadBlack)
{
    KivLookAndFeel fresh;
    EXPECT_EQ (fresh.findColour (KivColourIds::backgroundColourId), juce::Colour (0xff000000));
    EXPECT_EQ (fresh.findColour (juce::ScrollBar::thumbColourId), juce::Colour (0xff242424));
    // Alpha is 0, so this background is fully transparent. The comparison still covers the red,
    // green and blue behind it.
    EXPECT_EQ (fresh.findColour (juce::ListBox::backgroundColourId), juce::Colour (0x00ff1212));
}

// Runs the whole recolouring twice on the same buttons. The second pass meets icons that are
// already recoloured, and must neither miss them nor shift their colours again.
TEST (ColourScheme, ApplyingTwiceLeavesTheLockIconsAsOnce)
{
    // Declared before the buttons so that it outlives them, since they refer to it.
    KivLookAndFeel laf;
    const auto padlock = EmbeddedResources::getSvgText (EmbeddedResources::padlockIcon);
    KivIconButtonComponent unlocked (padlock, juce::Colours::white, juce::Colours::grey, false);
    KivIconButtonComponent locked (padlock, juce::Colours::white, juce::Colours::grey, false);
    // The toggle state is the only difference between the two buttons, so it alone selects the
    // colour each one paints.
    locked.setToggleState (true, juce::dontSendNotification);

    for (auto* b : { &unlocked, &locked })
    {
        b->setLookAndFeel (&laf);
        b->setBounds (0, 0, 24, 24);
    }

    const juce::Array<KivIconButtonComponent*> buttons { &unlocked, &locked };
    const auto colours = KivColourScheme::getDefaultColours();

    // Must come before applyToLockButtons, which is handed the look and feel but not the scheme.
    KivColourScheme::apply (laf, colours);
    KivColourScheme::applyToLockButtons (laf, buttons);
    const auto unlockedOnce = paint (unlocked);
    const auto lockedOnce = paint (locked);

    // The unlocked colour is 30% of the way from background to text: 25 + 0.3 x 193, about 83.
    const auto grey = juce::Colour (0xff191919).interpolatedWith (juce::Colour (0xffdadada), 0.3f);
    EXPECT_TRUE (regionContains (unlockedOnce, { 0, 0, 24, 24 }, grey, 1));
    EXPECT_TRUE (regionContains (lockedOnce, { 0, 0, 24, 24 }, juce::Colour (0xffc03838), 1));
    EXPECT_EQ (unlocked.getHoverColour(), grey.brighter (0.4f));

    KivColourScheme::apply (laf, colours);
    KivColourScheme::applyToLockButtons (laf, buttons);

    for (auto [button, before] : { std::pair { &unlocked, unlockedOnce }, std::pair { &locked, lockedOnce } })
    {
        const auto after = paint (*button);
        // Counts exact matches only, so a pixel that moved by even one step between the passes
        // changes the total.
        EXPECT_EQ (countPixels (after, { 0, 0, 24, 24 }, grey, 0), countPixels (before, { 0, 0, 24, 24 }, grey, 0));
        EXPECT_EQ (countPixels (after, { 0, 0, 24, 24 }, juce::Colour (0xffc03838), 0),
                   countPixels (before, { 0, 0, 24, 24 }, juce::Colour (0xffc03838), 0));
        button->setLookAndFeel (nullptr);
    }

    // Asked of the locked button alone: it holds both colours, including the grey it is not
    // showing.
    EXPECT_EQ (locked.getOnColour(), juce::Colour (0xffc03838));
    EXPECT_EQ (locked.getOffColour(), grey);
}
