/*
 * Defines the texts of the settings keys and two tables of pointers to them, so that code can walk
 * the keys by index. The pointers are valid from the start, but the strings behind them are built
 * by static constructors, so a static constructor in another file must not rely on their text
 * being there yet.
 */
#include "state/PropertyKeys.h"

namespace PropertyKeys
{
// The constants from here to previewvolumeproperty stand in the order of propertyKeys below. A new
// one needs a pointer there and a higher numPropertyKeys: too many pointers do not compile, too
// few leave null ones at the end.
const juce::String octaveProperty { "octaveProperty" };
const juce::String sampleNotFoundDirectory { "sampleNotFoundDirectory" };
const juce::String presetDirectory { "presetDirectory" };
const juce::String wavDirectory { "wavDirectory" };
const juce::String sfzDirectory { "sfzDirectory" };
const juce::String tuningDirectory { "tuningDirectory" };
const juce::String keyboardMidiInputProperty { "keyboardMidiInputProperty" };
const juce::String savePresetDirectory { "savePresetDirectory" };
const juce::String dialogWavePreviewProperty { "dialogWavePreviewProperty" };
const juce::String loadPresetDirectory { "loadPresetDirectory" };
const juce::String enableSampleNotFoundWarningDialogProperty { "enableSampleNotFoundWarningDialogProperty" };
const juce::String showpresetsinmenu { "showpresetsinmenu" };
const juce::String currentkitspath { "currentkitspath" };
const juce::String currentsamplespath { "currentsamplespath" };
const juce::String auditionenabled { "auditionenabled" };
const juce::String previewvolumeproperty { "previewvolumeproperty" };

// These four have no entry in propertyKeys, so a loop over that table does not meet them.
const juce::String scale { "scale" };
const juce::String midiProgramChangeEnabled { "midiProgramChangeEnabled" };
const juce::String specialPresetsDirectory { "specialPresetsDirectory" };
const juce::String hidebrowser { "hidebrowser" };

// The closing 5 is part of the stored text; a key without it does not match.
const juce::String backgroundcolour5 { "backgroundcolour5" };
const juce::String textcolour5 { "textcolour5" };
const juce::String bordercolour5 { "bordercolour5" };
const juce::String sliderarccolour5 { "sliderarccolour5" };
const juce::String background2colour5 { "background2colour5" };
const juce::String waveformcolour5 { "waveformcolour5" };
const juce::String waveformbackgroundcolour5 { "waveformbackgroundcolour5" };
const juce::String knobcolour5 { "knobcolour5" };
} // namespace PropertyKeys

// Tables of addresses only, so they are filled in before any static
// constructor runs, whatever the order in which the files are initialised.
const std::array<const juce::String*, numPropertyKeys> propertyKeys {
    &PropertyKeys::octaveProperty,
    &PropertyKeys::sampleNotFoundDirectory,
    &PropertyKeys::presetDirectory,
    &PropertyKeys::wavDirectory,
    &PropertyKeys::sfzDirectory,
    &PropertyKeys::tuningDirectory,
    &PropertyKeys::keyboardMidiInputProperty,
    &PropertyKeys::savePresetDirectory,
    &PropertyKeys::dialogWavePreviewProperty,
    &PropertyKeys::loadPresetDirectory,
    &PropertyKeys::enableSampleNotFoundWarningDialogProperty,
    &PropertyKeys::showpresetsinmenu,
    &PropertyKeys::currentkitspath,
    &PropertyKeys::currentsamplespath,
    &PropertyKeys::auditionenabled,
    &PropertyKeys::previewvolumeproperty,
};

// The order must stay that of colourDefaults, which is matched by index: entry 3,
// sliderarccolour5, takes 0xffc03838.
const std::array<const juce::String*, numColourKeys> colourKeys {
    &PropertyKeys::backgroundcolour5, &PropertyKeys::textcolour5,     &PropertyKeys::bordercolour5,
    &PropertyKeys::sliderarccolour5,  &PropertyKeys::background2colour5, &PropertyKeys::waveformcolour5,
    &PropertyKeys::waveformbackgroundcolour5, &PropertyKeys::knobcolour5,
};
