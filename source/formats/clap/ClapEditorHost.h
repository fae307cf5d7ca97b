#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "formats/clap/ClapAbi.h"

/** The processor's editor inside a CLAP host's window (the GUI extension).

    Only embedding into an X11 window is offered: the editor becomes a child
    window of the one the host passes to set_parent. Floating windows, scale
    requests (JUCE follows the desktop's own scale on Linux) and transient
    parents are declined. Sizes are the editor's own; when the editor resizes
    itself the host is asked to follow (request_resize), and a host resize goes
    through the editor's constrainer, so a fixed aspect ratio holds.

    Thread contract: main thread only.
*/
class ClapEditorHost : private juce::ComponentListener
{
public:
    ClapEditorHost (juce::AudioProcessor& processor, const clap_host* host, const clap_host_gui* hostGui);
    ~ClapEditorHost() override;

    bool isApiSupported (const char* api, bool isFloating) const;
    bool getPreferredApi (const char** api, bool* isFloating) const;
    bool create (const char* api, bool isFloating);
    void destroy();
    bool getSize (uint32_t* width, uint32_t* height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints* hints) const;
    bool adjustSize (uint32_t* width, uint32_t* height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window* window);
    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const clap_host* host;
    const clap_host_gui* hostGui;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingForHost = false;

    JUCE_DECLARE_NON_COPYABLE (ClapEditorHost)
};
