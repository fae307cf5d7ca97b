#pragma once

#include <juce_core/juce_core.h>

/** A format layer that sizes the editor for its host (a CLAP host's set_size)
    marks the editor with this property for the duration of the call. Such a
    size is the host's window of the moment, not a scale the user chose: the
    editor lays itself out for it but does not remember it as its scale.

    Thread contract: message thread.
*/
namespace EditorHostSizing
{
inline const juce::Identifier property { "kivHostSizing" };
} // namespace EditorHostSizing
