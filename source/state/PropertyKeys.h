#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** The keys of the settings file and of its colour scheme.

    The texts stand in every user's settings file, so they never change; each
    constant is named after its own text. Keys are compared without regard to
    case when the file is read. The constants are created when the library loads
    and are read on every thread without a lock.
*/
namespace PropertyKeys
{
extern const juce::String octaveProperty;
extern const juce::String sampleNotFoundDirectory;
extern const juce::String presetDirectory;
extern const juce::String wavDirectory;
extern const juce::String sfzDirectory;
extern const juce::String tuningDirectory;
extern const juce::String keyboardMidiInputProperty;
extern const juce::String savePresetDirectory;
extern const juce::String dialogWavePreviewProperty;
extern const juce::String loadPresetDirectory;
extern const juce::String enableSampleNotFoundWarningDialogProperty;
extern const juce::String showpresetsinmenu;
extern const juce::String currentkitspath;
extern const juce::String currentsamplespath;
extern const juce::String auditionenabled;
extern const juce::String previewvolumeproperty;

// Held by the settings object itself, and the editor's browser switch.
extern const juce::String scale;
extern const juce::String midiProgramChangeEnabled;
extern const juce::String specialPresetsDirectory;
extern const juce::String hidebrowser;

// The colour scheme, in the order of KivPropertiesBase::colours.
extern const juce::String backgroundcolour5;
extern const juce::String textcolour5;
extern const juce::String bordercolour5;
extern const juce::String sliderarccolour5;
extern const juce::String background2colour5;
extern const juce::String waveformcolour5;
extern const juce::String waveformbackgroundcolour5;
extern const juce::String knobcolour5;
} // namespace PropertyKeys

constexpr int numPropertyKeys = 16;
constexpr int numColourKeys = 8;

/** The shared settings keys, in their table order. */
extern const std::array<const juce::String*, numPropertyKeys> propertyKeys;

/** The colour-scheme keys: background, text, border, slider arc, background 2,
    waveform, waveform background, knob. */
extern const std::array<const juce::String*, numColourKeys> colourKeys;

/** The default ARGB value of each colour key, in the same order. */
constexpr std::array<uint32_t, numColourKeys> colourDefaults { 0xff191919u, 0xffdadadau, 0xffefefefu, 0xffc03838u,
                                                               0xff3a3a3au, 0xfff6f6f6u, 0xff272727u, 0xff414141u };
