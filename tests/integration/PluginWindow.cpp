/*
 * Opens the VST3's editor in a real X window, sends it input, reads its pixels back, and reads and
 * edits the settings file the plug-ins share. Since the plug-in's state is out of reach, each step
 * sends something through the X server and runs the message loop until the effect shows.
 * waitUntilTaken is the base: repaint, press, release and click waits all build on it. The
 * settings functions wait for the writer threads to end before touching the file.
 */
#include "PluginWindow.h"

#include "common/ThreadNames.h"
#include "common/WindowImage.h"

namespace kivhost
{
namespace
{
// Each instance writes the settings on a thread of its own of this name,
// which goes on after the instance until it has written what waited.
constexpr const char* settingsWriterThread = "settings writer";

} // namespace

// Any failure returns early or leaves painted false, which isOpen then reports; nothing is thrown
// or asserted here.
PluginWindow::PluginWindow()
{
    juce::String error;
    instance = createPluginInstance (PluginFormat::vst3, error);
    if (instance == nullptr)
        return;
    editor.reset (instance->createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    window = (unsigned long) (juce::pointer_sized_uint) editor->getWindowHandle();
    // First waits for any paint at all, then for a second one made after the opening events were
    // taken. The short-circuit skips both waits when there is no window.
    painted = window != 0 && runMessageLoopUntil ([this] { return kivtest::showsPaint (grab(), getWidth()); }, 20)
              && waitUntilRepainted();
}

PluginWindow::~PluginWindow()
{
    if (editor != nullptr)
    {
        editor->removeFromDesktop();
        // The instance must hear of the editor's end while both still exist, and the editor must
        // be gone before the instance is.
        instance->editorBeingDeleted (editor.get());
        editor.reset();
    }
    instance.reset();
}

kivtest::WindowPixels PluginWindow::grab (const juce::String& name)
{
    auto pixels = kivtest::grabWindowPixels (window);
    if (name.isNotEmpty() && pixels.isValid())
    {
        auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor_window_output");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        // FileOutputStream appends to an existing file, so a picture left from an earlier run has
        // to go first.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (kivtest::toImage (pixels), stream);
    }
    return pixels;
}

bool PluginWindow::waitForPixel (juce::Point<int> p, juce::uint32 argb)
{
    return runMessageLoopUntil ([&] {
        const auto pixels = grab();
        // Only the upper bounds are checked, so p must not be negative. The colour must match
        // exactly, alpha included.
        return pixels.isValid() && p.x < pixels.width && p.y < pixels.height && pixels.at (p.x, p.y) == argb;
    }, 20);
}

bool PluginWindow::waitUntilTaken()
{
    // The focus request follows the earlier input, and a client gets its X events in order, so
    // focus arriving means the earlier ones were taken. A result of 0 fails at once, without
    // waiting.
    const auto asked = input.askToTakeFocus (window, getWidth() / 2, getHeight() / 2);
    return asked != 0 && runMessageLoopUntil ([&] { return input.hasFocus (asked); });
}

bool PluginWindow::waitUntilRepainted (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        area = { getWidth(), getHeight() };
    // The order matters: the area is marked only after older events were taken, or a repaint they
    // caused could wipe the mark and pass for the new one. The paint has come once the mark colour
    // is gone from the area. A failed grab counts as not yet painted.
    return waitUntilTaken() && input.markForRepaint (window, area.getX(), area.getY(), area.getWidth(), area.getHeight())
           && runMessageLoopUntil ([&] {
                  const auto pixels = grab();
                  return pixels.isValid()
                         && ! kivtest::showsColour (pixels, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                                    kivtest::XInput::markArgb);
              }, 20);
}

void PluginWindow::pressAndWait (juce::Point<int> p)
{
    input.press (window, p.x, p.y);
    // A failed expectation is recorded but does not stop the test, so the matching release is
    // still sent.
    EXPECT_TRUE (waitUntilTaken()) << "the plug-in never took the press at " << p.toString();
}

void PluginWindow::releaseAndWait (juce::Point<int> p)
{
    input.release (window, p.x, p.y);
    EXPECT_TRUE (waitUntilTaken()) << "the plug-in never took the release at " << p.toString();
}

void PluginWindow::click (juce::Point<int> p)
{
    // Each step is taken before the next is sent, so the plug-in never has a press and its release
    // waiting together.
    pressAndWait (p);
    releaseAndWait (p);
    input.parkPointer();
    EXPECT_TRUE (waitUntilTaken()) << "the plug-in never saw the pointer go";
}

juce::File settingsFile()
{
    auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Searches the whole home and returns the first match, so it relies on there being one such
    // file. Under the test program's main, HOME is the temporary folder.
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
    // Each call makes a new object, which reads the file afresh.
    return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
}

::testing::AssertionResult waitForSettingsWriters()
{
    if (! runMessageLoopUntil ([] { return kivtest::threadsNamed (settingsWriterThread) == 0; }))
        return ::testing::AssertionFailure() << "a settings writer still runs after a minute";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult storeSettings (const std::map<juce::String, juce::String>& values, const juce::StringArray& removed)
{
    // A writer still running could overwrite the values stored here.
    if (auto rest = waitForSettingsWriters(); ! rest)
        return rest;
    if (! settingsFile().existsAsFile())
        return ::testing::AssertionFailure() << "no settings file under " << juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    auto settings = openSettings();
    for (const auto& [key, value] : values)
        settings->setValue (key, value);
    for (const auto& key : removed)
        settings->removeValue (key);
    if (! settings->save())
        return ::testing::AssertionFailure() << "could not save " << settingsFile().getFullPathName();

    // Reads the file back through a second object, so the check sees what reached the disk and not
    // the first object's memory.
    const auto stored = openSettings();
    for (const auto& [key, value] : values)
        if (! stored->containsKey (key) || stored->getValue (key) != value)
            return ::testing::AssertionFailure() << key << " reads \"" << stored->getValue (key) << "\", not \"" << value << "\"";
    for (const auto& key : removed)
        if (stored->containsKey (key))
            return ::testing::AssertionFailure() << key << " is still there";
    return ::testing::AssertionSuccess();
}
} // namespace kivhost
