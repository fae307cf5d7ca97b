// The built VST3's editor in a real top-level X11 window on the private Xvfb
// this program starts, captured from the X server as a person would see it.

#include "PluginHost.h"
#include "common/PrivateXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
/** The window's pixels as the X server holds them, or an invalid image. */
juce::Image grabWindow (juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return {};
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto window = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    juce::Image result;
    if (auto* xImage = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
    {
        result = juce::Image (juce::Image::ARGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto pixel = XGetPixel (xImage, x, y);
                result.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | (pixel & 0xffffffu))));
            }
        XDestroyImage (xImage);
    }
    XCloseDisplay (display);
    return result;
}

juce::File outputFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor_window_output");
    folder.createDirectory();
    return folder;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/** The plug-in's settings file under the test's home, once an editor has written it. */
juce::File findSettingsFile()
{
    auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*.xml"))
        if (entry.getFile().loadFileAsString().contains ("\"scale\""))
            return entry.getFile();
    return {};
}

void storeSetting (const juce::File& file, const juce::String& key, const juce::String& value)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (file, options);
    settings.setValue (key, value);
    settings.save();
}

struct OpenWindow
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Image image;
};

OpenWindow openAndGrab (const juce::String& name)
{
    OpenWindow result;
    juce::String error;
    result.instance = kivhost::createPluginInstance (kivhost::PluginFormat::vst3, error);
    if (result.instance == nullptr)
        return result;
    result.editor.reset (result.instance->createEditorIfNeeded());
    if (result.editor == nullptr)
        return result;
    result.editor->setTopLeftPosition (0, 0);
    result.editor->addToDesktop (0);
    result.editor->setVisible (true);
    kivhost::runMessageLoopFor (600);
    result.editor->repaint();
    kivhost::runMessageLoopFor (300);
    result.image = grabWindow (*result.editor);
    if (result.image.isValid())
        savePng (result.image, name);
    return result;
}

void closeWindow (OpenWindow& window)
{
    if (window.editor != nullptr)
    {
        window.editor->removeFromDesktop();
        window.instance->editorBeingDeleted (window.editor.get());
        window.editor.reset();
    }
    window.instance.reset();
}
} // namespace

TEST (EditorWindow, Vst3EditorOpensAtItsSizeAndShowsTheFrames)
{
    if (kivtest::privateXDisplay().empty())
        GTEST_SKIP() << "Xvfb could not start";

    auto fresh = openAndGrab ("vst3_editor_fresh");
    ASSERT_NE (fresh.editor, nullptr);
    ASSERT_TRUE (fresh.image.isValid());
    EXPECT_EQ (fresh.image.getWidth(), 1330);
    EXPECT_EQ (fresh.image.getHeight(), 720);
    EXPECT_EQ (fresh.image.getPixelAt (1000, 1).getARGB(), 0xff2d2c2cu) << "top strip";
    EXPECT_EQ (fresh.image.getPixelAt (724, 100).getARGB(), 0xff3a3a3au) << "editor background";
    EXPECT_EQ (fresh.image.getPixelAt (3, 400).getARGB(), 0xff191919u) << "browser frame";
    closeWindow (fresh);

    // The instance's writer writes what it left as it went, on its own thread.
    auto settings = findSettingsFile();
    for (int looks = 0; looks < 2000 && ! settings.existsAsFile(); ++looks)
    {
        juce::Thread::sleep (5);
        settings = findSettingsFile();
    }
    ASSERT_TRUE (settings.existsAsFile());

    storeSetting (settings, "hidebrowser", "true");
    auto narrow = openAndGrab ("vst3_editor_no_browser");
    ASSERT_TRUE (narrow.image.isValid());
    EXPECT_EQ (narrow.image.getWidth(), 1010);
    EXPECT_EQ (narrow.image.getHeight(), 720);
    EXPECT_EQ (narrow.image.getPixelAt (3, 400).getARGB(), 0xff3a3a3au) << "no browser frame";
    closeWindow (narrow);

    storeSetting (settings, "hidebrowser", "");
    storeSetting (settings, "scale", "0.5");
    auto half = openAndGrab ("vst3_editor_half");
    ASSERT_TRUE (half.image.isValid());
    EXPECT_EQ (half.image.getWidth(), 665);
    EXPECT_EQ (half.image.getHeight(), 360);
    closeWindow (half);
    storeSetting (settings, "scale", "1");
}
