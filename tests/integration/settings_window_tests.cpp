// The built VST3's editor in a real window of this host, used with the mouse
// through XTEST: a colour scheme stored before opening, the global settings
// page shown by the gear and taken away by its "X", and a setting changed
// there that the next editor shows again.

#include "PluginWindow.h"
#include "common/PrivateXServer.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace kivhost
{
namespace
{
constexpr std::array<const char*, 8> colourKeys { "backgroundcolour5", "textcolour5",       "bordercolour5",
                                                  "sliderarccolour5",  "background2colour5", "waveformcolour5",
                                                  "waveformbackgroundcolour5", "knobcolour5" };
constexpr std::array<juce::uint32, 8> defaultScheme { 0xff191919, 0xffdadada, 0xffefefef, 0xffc03838,
                                                      0xff3a3a3a, 0xfff6f6f6, 0xff272727, 0xff414141 };
constexpr std::array<juce::uint32, 8> blueScheme { 0xff1c1d1e, 0xffdcd6d6, 0xff9bdaef, 0xff61cfec,
                                                   0xff007997, 0xff86e6ff, 0xff252627, 0xff252627 };

// Window coordinates of the editor at scale 1 with the browser shown.
constexpr juce::Point<int> gear { 980, 17 };
constexpr juce::Point<int> pageProbe { 724, 300 };
constexpr juce::Point<int> pageClose { 1048, 177 };
constexpr juce::Point<int> browserFrame { 3, 400 };
// The warning switch: page (265, 160) + its row (18, 266, 764, 26).
const juce::Rectangle<int> warningSwitch { 265 + 18, 160 + 266, 764, 26 };

/** The colour keys holding the scheme. */
std::map<juce::String, juce::String> schemeSettings (const std::array<juce::uint32, 8>& scheme)
{
    std::map<juce::String, juce::String> values;
    for (size_t i = 0; i < scheme.size(); ++i)
        values[colourKeys[i]] = juce::String (scheme[i]);
    return values;
}

int differentPixels (const kivtest::WindowPixels& a, const kivtest::WindowPixels& b, juce::Rectangle<int> area)
{
    int different = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            different += a.at (x, y) != b.at (x, y) ? 1 : 0;
    return different;
}

class SettingsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (kivtest::privateXDisplay().empty() || ! kivtest::XInput().isAvailable())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        // The first instance writes the settings file this test edits; its
        // writer may still be at it after the instance has gone.
        {
            PluginWindow first;
            ASSERT_TRUE (first.isOpen());
        }
        auto values = schemeSettings (defaultScheme);
        values["scale"] = "1";
        values["hidebrowser"] = "";
        ASSERT_TRUE (storeSettings (values));
    }

    void TearDown() override
    {
        if (settingsFile().existsAsFile())
        {
            EXPECT_TRUE (storeSettings (schemeSettings (defaultScheme), { "enableSampleNotFoundWarningDialogProperty" }));
        }
    }
};
} // namespace

TEST_F (SettingsWindow, ASchemeStoredBeforeOpeningIsWhatTheWindowShows)
{
    ASSERT_TRUE (storeSettings (schemeSettings (blueScheme)));
    PluginWindow blue;
    ASSERT_TRUE (blue.isOpen());
    EXPECT_TRUE (blue.waitForPixel (browserFrame, 0xff1c1d1eu)) << "\"Blue I\" browser frame";
    blue.grab ("vst3_editor_blue_i");
}

TEST_F (SettingsWindow, GearShowsThePageXTakesItAwayAndASettingSurvivesReopening)
{
    std::unique_ptr<PluginWindow> plugin = std::make_unique<PluginWindow>();
    ASSERT_TRUE (plugin->isOpen());
    plugin->input.parkPointer();
    ASSERT_TRUE (plugin->waitForPixel (pageProbe, 0xff3a3a3au)) << "editor background before the page";

    plugin->click (gear);
    EXPECT_TRUE (plugin->waitForPixel (pageProbe, 0xff232323u)) << "the settings page";
    ASSERT_TRUE (plugin->waitUntilRepainted());
    const auto switchOn = plugin->grab ("vst3_settings_page");
    // The page covers exactly (265, 160, 800, 400).
    for (auto inside : { juce::Point<int> (266, 390), juce::Point<int> (1063, 390), juce::Point<int> (700, 558) })
        EXPECT_EQ (switchOn.at (inside.x, inside.y), 0xff232323u) << inside.toString();
    for (auto outside : { juce::Point<int> (263, 390), juce::Point<int> (1066, 390), juce::Point<int> (700, 561) })
        EXPECT_NE (switchOn.at (outside.x, outside.y), 0xff232323u) << outside.toString();

    // The warning switch starts on; a click turns it off and stores that.
    plugin->click (warningSwitch.getCentre().withX (warningSwitch.getX() + 12));
    runMessageLoopUntil ([&] { return differentPixels (switchOn, plugin->grab(), warningSwitch) > 0; }, 20);
    ASSERT_TRUE (plugin->waitUntilRepainted (warningSwitch));
    const auto switchOff = plugin->grab ("vst3_settings_switch_off");
    EXPECT_GT (differentPixels (switchOn, switchOff, warningSwitch), 0) << "the switch looks the same after the click";

    plugin->click (pageClose);
    EXPECT_TRUE (plugin->waitForPixel (pageProbe, 0xff3a3a3au)) << "the page went away";
    plugin->grab ("vst3_settings_page_closed");
    plugin.reset();

    ASSERT_TRUE (waitForSettingsWriters());
    EXPECT_FALSE (openSettings()->getBoolValue ("enableSampleNotFoundWarningDialogProperty", true));

    plugin = std::make_unique<PluginWindow>();
    ASSERT_TRUE (plugin->isOpen());
    plugin->input.parkPointer();
    plugin->click (gear);
    ASSERT_TRUE (plugin->waitForPixel (pageProbe, 0xff232323u)) << "the settings page, reopened";
    ASSERT_TRUE (plugin->waitUntilRepainted (warningSwitch));
    const auto reopened = plugin->grab ("vst3_settings_page_reopened");
    EXPECT_EQ (differentPixels (switchOff, reopened, warningSwitch), 0) << "the switch reads back off";
    EXPECT_GT (differentPixels (switchOn, reopened, warningSwitch), 0);
}
} // namespace kivhost
