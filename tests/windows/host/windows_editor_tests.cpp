// The editor on Windows: each format's editor opens inside a window the host
// owns, as a child of it, and paints something other than a blank window.
// Needs a display (run-wine-tests.sh gives Wine an Xvfb of its own).

#include "PluginHost.h"
#include "clap_host/ClapTestHost.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <set>
#include <vector>

namespace
{
/** A plain top-level window standing in for the host's editor frame. */
class HostWindow
{
public:
    HostWindow()
    {
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW (nullptr);
        windowClass.lpszClassName = L"KivTestHostWindow";
        ::RegisterClassW (&windowClass); // fails harmlessly when already registered

        // Visible from the start, because captureWindow copies pixels from the screen. 1400 by
        // 1000 is the outer size, so the client area is smaller by the title bar and borders.
        handle = ::CreateWindowExW (0, L"KivTestHostWindow", L"Kiv test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    0, 0, 1400, 1000, nullptr, nullptr, windowClass.hInstance, nullptr);
    }

    ~HostWindow()
    {
        if (handle != nullptr)
            ::DestroyWindow (handle);
    }

    // Owned by this object; null when the window could not be created.
    HWND handle = nullptr;
};

/** Lets both the host's and the plug-in's windows handle what is queued. */
void pumpMessages (int milliseconds)
{
    // Runs for the whole time given, even with an empty queue, so callers can use it as a wait.
    const auto end = ::GetTickCount64() + (ULONGLONG) milliseconds;
    while (::GetTickCount64() < end)
    {
        MSG message;
        // The null window filter takes messages for every window of the calling thread, which is
        // how windows a plug-in creates on this thread get theirs too.
        while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage (&message);
            ::DispatchMessageW (&message);
        }
        ::Sleep (5);
    }
}

/** A window's client area as it is on the screen. */
juce::Image captureWindow (HWND window)
{
    RECT area {};
    ::GetClientRect (window, &area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    // An empty client area gives a null image, which distinctColours counts as 0 colours, so the
    // painting checks fail on it.
    if (width <= 0 || height <= 0)
        return {};

    HDC screen = ::GetDC (window);
    HDC memory = ::CreateCompatibleDC (screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap (screen, width, height);
    // The previous bitmap is kept so that it can be selected back before GetDIBits, which requires
    // that the bitmap it reads is not selected into a device context.
    auto* old = ::SelectObject (memory, bitmap);
    ::BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::SelectObject (memory, old);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding, so one integer per pixel holds the whole
    // picture and the index y * width + x is exact.
    std::vector<juce::uint32> rows ((size_t) width * (size_t) height);
    ::GetDIBits (memory, bitmap, 0, (UINT) height, rows.data(), &info, DIB_RGB_COLORS);

    ::DeleteObject (bitmap);
    ::DeleteDC (memory);
    ::ReleaseDC (window, screen);

    juce::Image image (juce::Image::RGB, width, height, false);
    // BI_RGB leaves the top byte of each pixel unused, so it is set to full alpha here: 0x00336699
    // becomes the opaque colour 0xff336699.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour (rows[(size_t) y * (size_t) width + (size_t) x] | 0xff000000u));
    return image;
}

size_t distinctColours (const juce::Image& image)
{
    // Looks at every fourth pixel in both directions, about 87500 samples for a 1400 by 1000
    // image. A window filled with one colour gives 1, so the tests ask for more than 1; detail
    // narrower than four pixels can be missed.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size();
}

/** Kept as PNG in the build tree, for a person to look at. */
void keepScreenshot (const juce::Image& image, const char* name)
{
    const juce::File folder (juce::String (KIV_SCREENSHOT_DIR).replaceCharacter ('/', '\\'));
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    // A FileOutputStream opened on an existing file writes after its present contents, so a
    // screenshot from an earlier run has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << name;
}
} // namespace

TEST (WindowsEditor, TheClapEditorEmbedsInAWin32WindowOnly)
{
    using namespace kivclaphost;
    // The library is declared before the host and the instance, so it is destroyed after them and
    // the plug-in's code stays loaded while the instance closes.
    ClapLibrary library (pluginPath());
    ASSERT_TRUE (library.isLoaded()) << library.getError();
    TestHost host;
    PluginInstance instance (library, host);
    ASSERT_TRUE (instance.isValid());
    ASSERT_NE (instance.gui, nullptr);
    const auto* plugin = instance.plugin;

    EXPECT_TRUE (instance.gui->is_api_supported (plugin, "win32", false));
    EXPECT_FALSE (instance.gui->is_api_supported (plugin, "win32", true)) << "no floating window";
    EXPECT_FALSE (instance.gui->is_api_supported (plugin, "x11", false));
    // Both start at values the checks below reject, so a plug-in that returns true without filling
    // them in still fails.
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (instance.gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, "win32");
    EXPECT_FALSE (floating);

    HostWindow frame;
    ASSERT_NE (frame.handle, nullptr);
    ASSERT_TRUE (instance.gui->create (plugin, "win32", false));

    // A null parent must be refused, and the refusal must leave the editor usable: the same one is
    // given a real window next.
    clap_window noWindow {};
    noWindow.api = "win32";
    noWindow.win32 = nullptr;
    EXPECT_FALSE (instance.gui->set_parent (plugin, &noWindow));

    clap_window window {};
    window.api = "win32";
    window.win32 = frame.handle;
    ASSERT_TRUE (instance.gui->set_parent (plugin, &window));
    EXPECT_TRUE (instance.gui->show (plugin));
    // The editor is created and painted in response to window messages, so they must be handled
    // before its size and pixels are looked at.
    pumpMessages (500);

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (instance.gui->get_size (plugin, &width, &height));
    // The frame creates no children of its own, so a child found here came from the plug-in.
    HWND child = ::GetWindow (frame.handle, GW_CHILD);
    ASSERT_NE (child, nullptr) << "the editor is a child of the host's window";
    RECT area {};
    ::GetClientRect (child, &area);
    EXPECT_EQ ((uint32_t) (area.right - area.left), width);
    EXPECT_EQ ((uint32_t) (area.bottom - area.top), height);
    const auto shot = captureWindow (child);
    keepScreenshot (shot, "windows-clap-editor.png");
    EXPECT_EQ (shot.getWidth(), (int) width);
    EXPECT_GT (distinctColours (shot), 1u) << "the editor painted";

    instance.gui->destroy (plugin);
    // Handles messages left over from closing before the frame is checked for children.
    pumpMessages (100);
    EXPECT_EQ (::GetWindow (frame.handle, GW_CHILD), nullptr) << "closing removes the editor";
}

TEST (WindowsEditor, TheVst3AndVst2EditorsOpenInAHostWindow)
{
    for (const auto format : { kivhost::PluginFormat::vst3, kivhost::PluginFormat::vst2 })
    {
        SCOPED_TRACE (kivhost::formatName (format).toStdString());
        juce::String error;
        auto instance = kivhost::createPluginInstance (format, error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_TRUE (instance->hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // The editor component becomes a top-level window itself, so its peer's handle is the
        // host's frame and the plug-in's window is looked for among that frame's children.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        kivhost::runMessageLoopFor (500);

        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        HWND frame = static_cast<HWND> (peer->getNativeHandle());
        EXPECT_NE (::GetWindow (frame, GW_CHILD), nullptr) << "the plug-in's own window sits inside the host's";
        const auto shot = captureWindow (frame);
        keepScreenshot (shot, format == kivhost::PluginFormat::vst3 ? "windows-vst3-editor.png" : "windows-vst2-editor.png");
        EXPECT_GE (shot.getWidth(), editor->getWidth());
        EXPECT_GT (distinctColours (shot), 1u) << "the editor painted";

        // The editor must go before the processor it belongs to; the short message loop then
        // handles what closing both has queued before the next format opens.
        editor.reset();
        instance.reset();
        kivhost::runMessageLoopFor (50);
    }
}
