// The built VST3's editor in a real window of this host, used with the mouse
// through XTEST: a colour scheme stored before opening, the global settings
// page shown by the gear and taken away by its "X", and a setting changed
// there that the next editor shows again.

#include "PluginHost.h"
#include "common/PrivateXServer.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"

#include <gtest/gtest.h>

#include <array>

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

juce::File settingsFile()
{
    auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*.xml"))
        if (entry.getFile().getFileName().startsWith ("Kiv"))
            return entry.getFile();
    return {};
}

std::unique_ptr<juce::PropertiesFile> openSettings()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = true;
    return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
}

void storeScheme (const std::array<juce::uint32, 8>& scheme)
{
    auto settings = openSettings();
    for (size_t i = 0; i < scheme.size(); ++i)
        settings->setValue (colourKeys[i], juce::String (scheme[i]));
    settings->save();
}

int differentPixels (const kivtest::WindowPixels& a, const kivtest::WindowPixels& b, juce::Rectangle<int> area)
{
    int different = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            different += a.at (x, y) != b.at (x, y) ? 1 : 0;
    return different;
}

/** One plug-in instance with its editor in a top-level window at (0, 0). */
class PluginWindow
{
public:
    PluginWindow()
    {
        juce::String error;
        instance = kivhost::createPluginInstance (kivhost::PluginFormat::vst3, error);
        if (instance == nullptr)
            return;
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        window = (unsigned long) (juce::pointer_sized_uint) editor->getWindowHandle();
        kivhost::runMessageLoopFor (600);
    }

    ~PluginWindow()
    {
        if (editor != nullptr)
        {
            editor->removeFromDesktop();
            instance->editorBeingDeleted (editor.get());
            editor.reset();
        }
        instance.reset();
    }

    bool isOpen() const { return editor != nullptr && window != 0; }

    kivtest::WindowPixels grab (const juce::String& name = {})
    {
        auto pixels = kivtest::grabWindowPixels (window);
        if (name.isNotEmpty() && pixels.isValid())
        {
            auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor_window_output");
            folder.createDirectory();
            auto file = folder.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat().writeImageToStream (kivtest::toImage (pixels), stream);
        }
        return pixels;
    }

    /** Lets the plug-in paint until the pixel shows the colour; false on timeout. */
    bool waitForPixel (juce::Point<int> p, juce::uint32 argb, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            const auto pixels = grab();
            if (pixels.isValid() && p.x < pixels.width && p.y < pixels.height && pixels.at (p.x, p.y) == argb)
                return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            kivhost::runMessageLoopFor (20);
        }
    }

    void click (juce::Point<int> p)
    {
        input.press (window, p.x, p.y);
        kivhost::runMessageLoopFor (60);
        input.release (window, p.x, p.y);
        kivhost::runMessageLoopFor (60);
        input.parkPointer(); // no hover light in the pictures that follow
        kivhost::runMessageLoopFor (60);
    }

    kivtest::XInput input;

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    unsigned long window = 0;
};

class SettingsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (kivtest::privateXDisplay().empty() || ! kivtest::XInput().isAvailable())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        // The first instance writes the settings file this test edits.
        {
            PluginWindow first;
            ASSERT_TRUE (first.isOpen());
        }
        // Written by the instance's writer, on its own thread.
        for (int looks = 0; looks < 2000 && ! settingsFile().existsAsFile(); ++looks)
            juce::Thread::sleep (5);
        ASSERT_TRUE (settingsFile().existsAsFile());
        auto settings = openSettings();
        settings->setValue ("scale", "1");
        settings->setValue ("hidebrowser", "");
        settings->save();
        storeScheme (defaultScheme);
    }

    void TearDown() override
    {
        if (settingsFile().existsAsFile())
        {
            storeScheme (defaultScheme);
            auto settings = openSettings();
            settings->removeValue ("enableSampleNotFoundWarningDialogProperty");
            settings->save();
        }
    }
};
} // namespace

TEST_F (SettingsWindow, ASchemeStoredBeforeOpeningIsWhatTheWindowShows)
{
    storeScheme (blueScheme);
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
    const auto switchOn = plugin->grab ("vst3_settings_page");
    // The page covers exactly (265, 160, 800, 400).
    for (auto inside : { juce::Point<int> (266, 390), juce::Point<int> (1063, 390), juce::Point<int> (700, 558) })
        EXPECT_EQ (switchOn.at (inside.x, inside.y), 0xff232323u) << inside.toString();
    for (auto outside : { juce::Point<int> (263, 390), juce::Point<int> (1066, 390), juce::Point<int> (700, 561) })
        EXPECT_NE (switchOn.at (outside.x, outside.y), 0xff232323u) << outside.toString();

    // The warning switch starts on; a click turns it off and stores that.
    plugin->click (warningSwitch.getCentre().withX (warningSwitch.getX() + 12));
    kivtest::WindowPixels switchOff;
    for (int waited = 0; waited < 3000; waited += 20)
    {
        switchOff = plugin->grab();
        if (differentPixels (switchOn, switchOff, warningSwitch) > 0)
            break;
        kivhost::runMessageLoopFor (20);
    }
    kivhost::runMessageLoopFor (100); // let a repaint under way finish
    switchOff = plugin->grab ("vst3_settings_switch_off");
    EXPECT_GT (differentPixels (switchOn, switchOff, warningSwitch), 0) << "the switch looks the same after the click";

    plugin->click (pageClose);
    EXPECT_TRUE (plugin->waitForPixel (pageProbe, 0xff3a3a3au)) << "the page went away";
    plugin->grab ("vst3_settings_page_closed");
    plugin.reset();

    EXPECT_FALSE (openSettings()->getBoolValue ("enableSampleNotFoundWarningDialogProperty", true));

    plugin = std::make_unique<PluginWindow>();
    ASSERT_TRUE (plugin->isOpen());
    plugin->input.parkPointer();
    plugin->click (gear);
    ASSERT_TRUE (plugin->waitForPixel (pageProbe, 0xff232323u)) << "the settings page, reopened";
    const auto reopened = plugin->grab ("vst3_settings_page_reopened");
    EXPECT_EQ (differentPixels (switchOff, reopened, warningSwitch), 0) << "the switch reads back off";
    EXPECT_GT (differentPixels (switchOn, reopened, warningSwitch), 0);
}
