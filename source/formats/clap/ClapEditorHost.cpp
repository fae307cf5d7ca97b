/*
 * Carries the host's CLAP GUI calls to one JUCE editor, which create makes and destroy releases;
 * calls that need the editor return false while there is none. Sizes travel both ways: a host
 * resize passes through setSize and the editor's constrainer, while a resize begun by the editor
 * reaches componentMovedOrResized and goes out as request_resize. resizingForHost tells the two
 * apart, so a host resize is not echoed back.
 */
#include "formats/clap/ClapEditorHost.h"

#include "processor/EditorHostSizing.h"

#include <cmath>
#include <cstring>

namespace
{
// The editor embeds into the platform's own kind of window only: an X11 window
// on Linux, an HWND on Windows.
#if JUCE_WINDOWS
constexpr const char* nativeWindowApi = kivclap::windowApiWin32;

void* nativeWindowHandle (const clap_window& window)
{
    return window.win32;
}
#else
constexpr const char* nativeWindowApi = kivclap::windowApiX11;

void* nativeWindowHandle (const clap_window& window)
{
    // The X11 window is a numeric id, carried in the pointer's bits because addToDesktop takes a
    // void*. It must not be dereferenced.
    return reinterpret_cast<void*> (window.x11);
}
#endif

bool isNativeApi (const char* api)
{
    return api != nullptr && std::strcmp (api, nativeWindowApi) == 0;
}
} // namespace

ClapEditorHost::ClapEditorHost (juce::AudioProcessor& p, const clap_host* h, const clap_host_gui* gui)
    : processor (p), host (h), hostGui (gui)
{
}

ClapEditorHost::~ClapEditorHost()
{
    destroy();
}

bool ClapEditorHost::isApiSupported (const char* api, bool isFloating) const
{
    return processor.hasEditor() && isNativeApi (api) && ! isFloating;
}

bool ClapEditorHost::getPreferredApi (const char** api, bool* isFloating) const
{
    if (! processor.hasEditor())
        return false;

    if (api != nullptr)
        *api = nativeWindowApi;
    if (isFloating != nullptr)
        *isFloating = false;
    return true;
}

bool ClapEditorHost::create (const char* api, bool isFloating)
{
    // A second create without a destroy in between is refused, so the live editor is not replaced.
    if (editor != nullptr || ! isApiSupported (api, isFloating))
        return false;

    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);
    return true;
}

void ClapEditorHost::destroy()
{
    if (editor == nullptr)
        return;

    // The listener goes before the editor does, so no resize callback arrives while the editor is
    // being torn down.
    editor->removeComponentListener (this);
    editor.reset();
}

bool ClapEditorHost::getSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    *width = (uint32_t) juce::jmax (1, editor->getWidth());
    *height = (uint32_t) juce::jmax (1, editor->getHeight());
    return true;
}

bool ClapEditorHost::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditorHost::getResizeHints (clap_gui_resize_hints* hints) const
{
    if (! canResize() || hints == nullptr)
        return false;

    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = false;
    hints->aspect_ratio_width = 1;
    hints->aspect_ratio_height = 1;

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();
        // Zero means the constrainer holds no fixed ratio. A ratio of 1.5 becomes 1500:1000, and
        // 16:9 is rounded to 1778:1000.
        if (ratio > 0.0)
        {
            // The host wants the ratio as two whole numbers.
            hints->preserve_aspect_ratio = true;
            hints->aspect_ratio_width = (uint32_t) std::lround (ratio * 1000.0);
            hints->aspect_ratio_height = 1000;
        }
    }
    return true;
}

bool ClapEditorHost::adjustSize (uint32_t* width, uint32_t* height) const
{
    if (! canResize() || width == nullptr || height == nullptr)
        return false;

    // Capping while the values are still unsigned keeps the casts positive: 4294967295 becomes
    // 32768, not -1.
    juce::Rectangle<int> bounds (0, 0, (int) juce::jmin (*width, 32768u), (int) juce::jmin (*height, 32768u));

    // The flags describe a drag of the bottom and right edges, so the top left corner stays put.
    // The editor's present bounds help the constrainer decide which side gives way to a fixed
    // ratio.
    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);

    *width = (uint32_t) juce::jmax (1, bounds.getWidth());
    *height = (uint32_t) juce::jmax (1, bounds.getHeight());
    return true;
}

bool ClapEditorHost::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    // An editor of fixed size accepts just the size it already has.
    if (! editor->isResizable())
        return (int) width == editor->getWidth() && (int) height == editor->getHeight();

    auto adjustedWidth = width;
    auto adjustedHeight = height;
    adjustSize (&adjustedWidth, &adjustedHeight);

    // setSize calls componentMovedOrResized before it returns; without this flag the host would be
    // asked to resize in answer to its own resize.
    const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
    editor->getProperties().set (EditorHostSizing::property, true);
    editor->setSize ((int) adjustedWidth, (int) adjustedHeight);
    editor->getProperties().remove (EditorHostSizing::property);
    return true;
}

bool ClapEditorHost::setParent (const clap_window* window)
{
    // The api name says which handle field is meaningful, so it is checked before the handle is
    // read.
    if (editor == nullptr || window == nullptr || ! isNativeApi (window->api) || nativeWindowHandle (*window) == nullptr)
        return false;

    // Opacity is set before addToDesktop because JUCE consults it when it creates the native
    // window; otherwise the window would be asked for as semi-transparent.
    editor->setOpaque (true);
    editor->addToDesktop (0, nativeWindowHandle (*window));
    editor->setVisible (true);
    return editor->isOnDesktop();
}

bool ClapEditorHost::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (editor == nullptr)
        return false;

    // The editor and its native window stay alive, so show can bring them back without another
    // setParent.
    editor->setVisible (false);
    return true;
}

void ClapEditorHost::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || resizingForHost || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;

    hostGui->request_resize (host, (uint32_t) juce::jmax (1, component.getWidth()),
                             (uint32_t) juce::jmax (1, component.getHeight()));
}
