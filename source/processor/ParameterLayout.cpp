/*
 * Builds the two lists of parameters the plugin works with: 246 that the host sees and the two
 * wheels that it does not. Both methods fill a local layout through setupParam, one call for each
 * parameter, and hand it back by value, so the order of the calls alone numbers the parameters. A
 * call gives the identifier, display name, lowest value, highest value and default, then
 * optionally a text rule with or without its inverse, then the two flags. ParameterFeed looks up
 * its special identifiers once and afterwards works by number, so a row inserted in the middle
 * would shift the numbers of those after it.
 */
#include "processor/Params.h"

#include <utility>

#include "params/ParameterIds.h"
#include "processor/ParameterTexts.h"

// The position of a parameter in this layout is its host index: hosts store
// automation and MIDI mappings by it, the state document names matrix targets by
// it and ParamHelper's tables are indexed by it. So no row is ever moved or
// removed, and the order is not that of ParameterIds.
//
// A row with a text rule also names the rule's inverse, which reads a value
// typed into the host in the units the text shows. Rows without one (two
// decimals, the chorus's framework text and the matrix amounts, whose text is
// a stored amount rather than the value) read a typed number as the value.

namespace
{
// Names for the last two arguments of setupParam. Both are plain bools, so a call with the two
// swapped still compiles; written as words the order can be checked by eye. In JUCE a meta
// parameter is one whose change may change other parameters.
constexpr bool meta = true;
constexpr bool notMeta = false;
// Turning automation off does not take a parameter out of the list: such a row still occupies a
// host index and counts for the position of the rows below it.
constexpr bool automatable = true;
constexpr bool notAutomatable = false;
} // namespace

// Makes the host's parameters, indexes 0 to 245, in the order of the calls. It cannot be static,
// because the text rules of the LFO rates, the delay time and the matrix amounts are given this.
juce::AudioProcessorValueTreeState::ParameterLayout Params::createParameterLayout()
{
    namespace id = ParameterIds;

    // Passed to each call below, which adds its parameter at the end. The comments below count
    // from 0, with "modulation" as index 0 and the volume as index 1.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Performance, main filter and global settings.
    setupParam (layout, id::modulation, "modulation", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The value stays between 0 and 1 and only its text is in decibels. The text rule and its
    // inverse must be changed together, or a number typed into the host would no longer lead back
    // to the text it came from.
    setupParam (layout, id::volume, "Main Volume", 0.0f, 1.0f, 0.5f, gainDecibelText, gainDecibelValue, notMeta, automatable);
    setupParam (layout, id::portamentomode, "Portamento Mode", 0.0f, 2.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::portamentointensity, "Portamento Intensity", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The range is not 0 to 1, so the two forms of the value differ: the default 4 is 4/11, about
    // 0.36, when normalised. ParameterFeed gives the normalised form to the parameter block and
    // the 4 to the engine.
    setupParam (layout, id::numvoices, "Number Of Voices", 0.0f, 11.0f, 4.0f, notMeta, automatable);
    setupParam (layout, id::polymode, "Poly Mode", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    // ParameterFeed asks for a voice reset on a change of this parameter without looking at the
    // value, so the step from 1 back to 0 asks as well as the step from 0 to 1. That is why
    // feedDefaults leaves it out while the instance is being built.
    setupParam (layout, id::panic, "Panic", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::filtercutoff, "Cutoff", 0.0f, 1.0f, 1.0f, cutoffFrequencyText, cutoffFrequencyValue, notMeta, automatable);
    setupParam (layout, id::filterresonance, "Resonance", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The main filter's mode runs from 0 to 12, while the layers' own modes further down run from
    // 0 to 5, so a mode number cannot be carried from one to the other unchecked.
    setupParam (layout, id::filtermode, "FilterMode", 0.0f, 12.0f, 0.0f, notMeta, automatable);
    // The default 0.5 is the middle of the range, so this amount and the envelope amount below can
    // be moved in either direction from where they start.
    setupParam (layout, id::filterkeyboardvalue, "FilterKeyboard", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    setupParam (layout, id::filterenvelope, "FilterEnvelope", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // Four switches in layer order at indexes 12 to 15, outside the layers' own blocks: the one
    // for layer C is 12 + 2 = 14.
    setupParam (layout, id::filterlayera, "FilterLayer A", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::filterlayerb, "FilterLayer B", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::filterlayerc, "FilterLayer C", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::filterlayerd, "FilterLayer D", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The phases are at 16 to 18, away from the other LFO settings, which start at 25. Code that
    // steps through an LFO's four rows does not meet its phase.
    setupParam (layout, id::lfophase1, "Lfo Phase 1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfophase2, "Lfo Phase 2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfophase3, "Lfo Phase 3", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::globalvelocity, "Global Velocity", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::portamentotime, "Portamento Time", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Three rows that keep indexes 21 to 23 occupied, so that the jitter after them stays at 24.
    // The digits in their C++ names are not their indexes.
    setupParam (layout, id::paramReserved24, "-", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::paramReserved34, "-", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::paramReserved44, "-", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplejitter, "Sample Jitter", 0.0f, 1.0f, 0.0f, notMeta, automatable);

    // LFOs 1 to 3.
    setupParam (layout, id::lforate1, "Rate Lfo1", 0.0f, 1.0f, 0.3f, lfoRateText (this, 1), lfoRateValue (this, 1), notMeta, automatable);
    // Each LFO takes four rows in the order rate, waveform, trigger, sync, and the rates are at
    // 25, 29 and 33. The waveform of LFO 2 is therefore 25 + 4 + 1 = 30. The waveform is the only
    // one of the four with a range other than 0 to 1.
    setupParam (layout, id::lfowaveform1, "Waveform Lfo1", 0.0f, 5.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfotrigger1, "Trigger Lfo1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfosync1, "Sync Lfo1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The number given to the rate rules counts the LFOs from 1, unlike the slot number of the
    // matrix amounts below, which counts from 0. Text rule and inverse must get the same number,
    // or typing would be read by another LFO's settings.
    setupParam (layout, id::lforate2, "Rate Lfo2", 0.0f, 1.0f, 0.3f, lfoRateText (this, 2), lfoRateValue (this, 2), notMeta, automatable);
    setupParam (layout, id::lfowaveform2, "Waveform Lfo2", 0.0f, 5.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfotrigger2, "Trigger Lfo2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfosync2, "Sync Lfo2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lforate3, "Rate Lfo3", 0.0f, 1.0f, 0.3f, lfoRateText (this, 3), lfoRateValue (this, 3), notMeta, automatable);
    setupParam (layout, id::lfowaveform3, "Waveform Lfo3", 0.0f, 5.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfotrigger3, "Trigger Lfo3", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfosync3, "Sync Lfo3", 0.0f, 1.0f, 0.0f, notMeta, automatable);

    // Envelopes: amplitude, filter, modulation.
    setupParam (layout, id::adsrampattack, "A Env1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Each envelope has five rows in the order attack, hold, decay, sustain, release, starting at
    // 37, 42 and 47. The decay of the filter envelope, for instance, is 42 + 2 = 44.
    setupParam (layout, id::adsramphold, "H Env1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrampdecay, "D Env1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Sustain is the one stage that starts at 1, in this envelope and in the two after it; the
    // other four stages start at 0.
    setupParam (layout, id::adsrampsustain, "S Env1", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    setupParam (layout, id::adsramprelease, "R Env1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfattack, "A Env2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfhold, "H Env2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfdecay, "D Env2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfsustain, "S Env2", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfrelease, "R Env2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrmodattack, "A Env3", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrmodhold, "H Env3", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrmoddecay, "D Env3", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrmodsustain, "S Env3", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    setupParam (layout, id::adsrmodrelease, "R Env3", 0.0f, 1.0f, 0.0f, notMeta, automatable);

    // Converter emulation.
    setupParam (layout, id::samplebits, "Bits", 0.0f, 1.0f, 1.0f, bitsText, bitsValue, notMeta, automatable);
    // Bit depth and sample rate both start at the top of their range, as does the converter volume
    // below, while hiss and saturation start at 0. The stored value is a position from 0 to 1; the
    // text rule turns it into the figure shown.
    setupParam (layout, id::samplesamplerate, "SampleRate", 0.0f, 1.0f, 1.0f, sampleRateText, sampleRateValue, notMeta, automatable);
    setupParam (layout, id::samplefilteroff, "Filter Off", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplehiss, "Hiss", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplesaturation, "Saturation", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampledacvolume, "Dac Volume", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    // A choice from 0 to 5 in its own units, so its normalised form is a fifth of the number: mode
    // 2 is 0.4.
    setupParam (layout, id::sampleresamplermode, "Dac Mode", 0.0f, 5.0f, 0.0f, notMeta, automatable);

    // Layer A. Its block carries the envelopes' digital switches and the one-shot switch at offsets 6 to 9.
    setupParam (layout, id::sampleenableda, "Enabled Layer A", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    // Whatever its display name says, this row holds offset 1 of the layer's block. Without it the
    // rest of the layer, and everything below, would move up by one.
    setupParam (layout, id::samplestretchfollowa, "Not Used A", 0.0f, 2.0f, 0.0f, notMeta, automatable);
    // The four layers have blocks of 21 rows, starting at 59, 80, 101 and 122. Apart from offsets
    // 6 to 9, a setting has the same offset in each, so its index is 59 + 21 * layer + offset. The
    // tune at offset 12 is 71 for layer A and 59 + 42 + 12 = 113 for layer C.
    setupParam (layout, id::layertransposea, "Transpose A", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplevolumea, "Volume A", 0.0f, 1.0f, 0.5f, gainDecibelText, gainDecibelValue, notMeta, automatable);
    setupParam (layout, id::samplepana, "Pan A", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestretcha, "Sample Stretch A", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // Indexes 65 to 68 belong to the envelopes and not to layer A. A loop that copies or resets a
    // layer by its block of 21 would change these shared switches too, and in the other blocks
    // whatever sits at the same offsets.
    setupParam (layout, id::adsrampcrush, "Adsr Amp Digital", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrvcfcrush, "Adsr Vcf Digital", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::adsrmodcrush, "Adsr Mod Digital", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::oneshot, "Adsr Amp One Shot", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lowPassa, "Filter A", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, notMeta, automatable);
    setupParam (layout, id::highPassa, "High Pass A", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, notMeta, automatable);
    setupParam (layout, id::sampletunea, "Tune A", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplefinetunea, "Fine Tune A", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestarta, "Sample Start A", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleenda, "Sample End A", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchsizea, "Stretch Size A", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // Loop start and loop end carry the meta flag in all four layers, while the fade that follows
    // them does not. The flags are set row by row and do not follow from the kind of control.
    setupParam (layout, id::sampleloopstarta, "Loop Start A", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopenda, "Loop End A", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopfadea, "Fade A", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampledelaya, "Delay A", 0.0f, 1.0f, 0.0f, sampleDelayText, sampleDelayValue, notMeta, automatable);

    // Layer B, with the LFOs' unipolar switches at offsets 6 to 9.
    setupParam (layout, id::sampleenabledb, "Enabled Layer B", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Only layer A starts enabled; the switch above and those of layers C and D default to 0, so a
    // new instance begins with one layer on.
    setupParam (layout, id::samplestretchfollowb, "Not used B", 0.0f, 2.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::layertransposeb, "Transpose B", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplevolumeb, "Volume B", 0.0f, 1.0f, 0.5f, gainDecibelText, gainDecibelValue, notMeta, automatable);
    setupParam (layout, id::samplepanb, "Pan B", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestretchb, "Sample Stretch B", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // The unipolar switches are at 86 to 88, so the one for LFO n is 85 + n. They are separate
    // from the LFO blocks at 25 to 36.
    setupParam (layout, id::lfounipolar1, "Lfo 1 Unipolar", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfounipolar2, "Lfo 2 Unipolar", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::lfounipolar3, "Lfo 3 Unipolar", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Fills offset 9, index 89. There are three LFOs but four places between the stretch and the
    // filter, and this row keeps the low pass at offset 10 as in the other layers.
    setupParam (layout, id::reserved0b, "-", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The two filters of layers B, C and D are meta and not automatable, while those of layer A at
    // 69 and 70 are the reverse. The blocks match in order and range, not in flags, so layer A's
    // rows cannot simply be copied over the others.
    setupParam (layout, id::lowPassb, "Filter B", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::highPassb, "High Pass B", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::sampletuneb, "Tune B", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplefinetuneb, "Fine Tune B", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestartb, "Sample Start B", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleendb, "Sample End B", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchsizeb, "Stretch Size B", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    setupParam (layout, id::sampleloopstartb, "Loop Start B", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopendb, "Loop End B", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopfadeb, "Fade B", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampledelayb, "Delay B", 0.0f, 1.0f, 0.0f, sampleDelayText, sampleDelayValue, notMeta, automatable);

    // Layer C, with the four layer resonances at offsets 6 to 9.
    setupParam (layout, id::sampleenabledc, "Enabled Layer C", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchfollowc, "Not used C", 0.0f, 2.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::layertransposec, "Transpose C", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplevolumec, "Volume C", 0.0f, 1.0f, 0.5f, gainDecibelText, gainDecibelValue, notMeta, automatable);
    setupParam (layout, id::samplepanc, "Pan C", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestretchc, "Sample Stretch C", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // Resonances are found by layer from 107 on, not by the layer formula: layer B's is 107 + 1 =
    // 108, although its block is 80 to 100.
    setupParam (layout, id::resonancea, "Resonance A", 0.0f, 1.0f, 0.0f, meta, notAutomatable);
    setupParam (layout, id::resonanceb, "Resonance B", 0.0f, 1.0f, 0.0f, meta, notAutomatable);
    setupParam (layout, id::resonancec, "Resonance C", 0.0f, 1.0f, 0.0f, meta, notAutomatable);
    setupParam (layout, id::resonanced, "Resonance D", 0.0f, 1.0f, 0.0f, meta, notAutomatable);
    setupParam (layout, id::lowPassc, "Filter C", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::highPassc, "High Pass C", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::sampletunec, "Tune C", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplefinetunec, "Fine Tune C", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestartc, "Sample Start C", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleendc, "Sample End C", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchsizec, "Stretch Size C", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    setupParam (layout, id::sampleloopstartc, "Loop Start C", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopendc, "Loop End C", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopfadec, "Fade C", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampledelayc, "Delay C", 0.0f, 1.0f, 0.0f, sampleDelayText, sampleDelayValue, notMeta, automatable);

    // Layer D. The four layer filter modes sit at its offsets 6 to 9, apart from
    // their layers.
    setupParam (layout, id::sampleenabledd, "Enabled Layer D", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchfollowd, "Not used D", 0.0f, 2.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::layertransposed, "Transpose D", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplevolumed, "Volume D", 0.0f, 1.0f, 0.5f, gainDecibelText, gainDecibelValue, notMeta, automatable);
    setupParam (layout, id::samplepand, "Pan D", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestretchd, "Sample Stretch D", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    // Layer filter modes are at 128 to 131, so that of layer C is 128 + 2 = 130, inside layer D's
    // block. They can be automated, unlike the resonances.
    setupParam (layout, id::filtermodea, "Filter Mode A", 0.0f, 5.0f, 0.0f, meta, automatable);
    setupParam (layout, id::filtermodeb, "Filter Mode B", 0.0f, 5.0f, 0.0f, meta, automatable);
    setupParam (layout, id::filtermodec, "Filter Mode C", 0.0f, 5.0f, 0.0f, meta, automatable);
    setupParam (layout, id::filtermoded, "Filter Mode D", 0.0f, 5.0f, 0.0f, meta, automatable);
    setupParam (layout, id::lowPassd, "Filter D", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::highPassd, "High Pass D", 0.0f, 1.0f, 0.0f, cutoffFrequencyText, cutoffFrequencyValue, meta, notAutomatable);
    setupParam (layout, id::sampletuned, "Tune D", 0.0f, 1.0f, 0.5f, semitoneText, semitoneValue, notMeta, automatable);
    setupParam (layout, id::samplefinetuned, "Fine Tune D", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::samplestartd, "Sample Start D", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleendd, "Sample End D", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::samplestretchsized, "Stretch Size D", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, notMeta, automatable);
    setupParam (layout, id::sampleloopstartd, "Loop Start D", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopendd, "Loop End D", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::sampleloopfaded, "Fade D", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampledelayd, "Delay D", 0.0f, 1.0f, 0.0f, sampleDelayText, sampleDelayValue, notMeta, automatable);

    // Effects: EQ, reverb, delay; master tune and converter bias.
    setupParam (layout, id::effecteq1enabled, "Eq On", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The EQ, reverb and delay follow each other without gaps from 143, 147 and 153, each
    // beginning with its on switch, which defaults to 0. The settings behind the switch have
    // defaults of their own, so turning an effect on starts it from those and not from zero.
    setupParam (layout, id::effecteq1freq, "Eq Freq", 0.0f, 1.0f, 0.5f, eqFrequencyText, eqFrequencyValue, notMeta, automatable);
    setupParam (layout, id::effecteq1amount, "Eq Amount", 0.0f, 1.0f, 0.5f, eqGainText, eqGainValue, notMeta, automatable);
    setupParam (layout, id::effecteq1q, "Eq Q", 0.0f, 1.0f, 0.5f, notMeta, automatable);
    setupParam (layout, id::effectreverbon, "Reverb On", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectreverbamount, "Reverb Amount", 0.0f, 1.0f, 0.5f, percentText, percentValue, notMeta, automatable);
    setupParam (layout, id::effectreverbdelay, "Reverb Delay", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectreverbsize, "Reverb Size", 0.0f, 1.0f, 0.5f, notMeta, automatable);
    setupParam (layout, id::effectreverblow, "Reverb Low", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    setupParam (layout, id::effectreverbhigh, "Reverb High", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectdelayon, "Delay On", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectdelaysync, "Delay Sync", 0.0f, 1.0f, 0.0f, meta, automatable);
    setupParam (layout, id::effectdelayamount, "Delay Amount", 0.0f, 1.0f, 0.5f, percentText, percentValue, notMeta, automatable);
    // The rule and its inverse are given this, as those of the LFO rates are, so the text may
    // depend on more than the value passed in. This row and the sync switch at 154 are the delay's
    // two meta parameters.
    setupParam (layout, id::effectdelaytime, "Delay Time", 0.0f, 1.0f, 0.5f, delayTimeText (this), delayTimeValue (this), meta, automatable);
    setupParam (layout, id::effectdelaytimespread, "Delay Time Spread", 0.0f, 1.0f, 0.5f, notMeta, automatable);
    setupParam (layout, id::effectdelayspread, "Delay Spread", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectdelaydepth, "Delay Depth", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectdelayrate, "Delay Rate", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::effectdelayfeedback, "Delay Feedback", 0.0f, 1.0f, 0.5f, notMeta, automatable);
    setupParam (layout, id::effectdelaylow, "Delay Low", 0.0f, 1.0f, 1.0f, notMeta, automatable);
    setupParam (layout, id::effectdelayhigh, "Delay High", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Two settings that do not belong to the delay close this group, at 164 and 165. The tune
    // starts in the middle of its range and the bias after it at the top.
    setupParam (layout, id::mastertune, "Master Tune", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::sampleasymemuii, "Bias", 0.0f, 1.0f, 1.0f, notMeta, automatable);

    // Modulation matrix: the four "P" sources and the ten slot amounts.
    setupParam (layout, id::parammodmatrix0, "P1", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::parammodmatrix1, "P2", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The first two "P" sources start at 0 and show a plain number; this one and the next start at
    // 0.5 with a bipolar text, so they can go either way from their default.
    setupParam (layout, id::parammodmatrix2, "P3", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::parammodmatrix3, "P4", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    // The ten amounts must stay together and in slot order, at 170 to 179. ParameterFeed works out
    // the slot by subtracting the index of the first amount: a change of index 173 gives slot 3
    // and updates the amount shown for that slot.
    setupParam (layout, id::mod_amount_index_start, "Matrix 0", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 0), notMeta, automatable);
    // The slot number in the text rule is written by hand and must agree with the row's place in
    // the run, or the knob would show another slot's amount.
    setupParam (layout, id::mod_amount_index_start_1, "Matrix 1", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 1), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_2, "Matrix 2", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 2), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_3, "Matrix 3", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 3), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_4, "Matrix 4", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 4), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_5, "Matrix 5", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 5), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_6, "Matrix 6", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 6), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_7, "Matrix 7", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 7), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_8, "Matrix 8", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 8), notMeta, automatable);
    setupParam (layout, id::mod_amount_index_start_9, "Matrix 9", 0.0f, 1.0f, 0.5f, matrixAmountText (this, 9), notMeta, automatable);

    // Converter filter Q, velocity curve, effect high-pass, chorus and pitch-bend range.
    setupParam (layout, id::sampleadcq, "ADC Q", 0.0f, 1.0f, 1.0f, percentText, percentValue, notMeta, automatable);
    setupParam (layout, id::sampledacq, "DAC Q", 0.0f, 1.0f, 1.0f, percentText, percentValue, notMeta, automatable);
    // Starts in the middle of its range, between two converter settings that start at 1 and a high
    // pass that starts at 0, so the neighbouring defaults say nothing about this one.
    setupParam (layout, id::velocitycurve, "Velocity Curve", 0.0f, 1.0f, 0.5f, bipolarText, bipolarValue, notMeta, automatable);
    setupParam (layout, id::effecteqhp, "Effect HP", 0.0f, 1.0f, 0.0f, highPassFrequencyText, highPassFrequencyValue, notMeta, automatable);
    // frameworkDefaultText() is called here and its result is passed on, whereas most other rules
    // are passed by name. It comes without an inverse, as do the matrix rules.
    setupParam (layout, id::chorusenabled, "Chorus On", 0.0f, 1.0f, 0.0f, frameworkDefaultText(), notMeta, automatable);
    setupParam (layout, id::chorusone, "Chorus I", 0.0f, 1.0f, 0.0f, frameworkDefaultText(), notMeta, automatable);
    setupParam (layout, id::chorustwo, "Chorus II", 0.0f, 1.0f, 0.0f, frameworkDefaultText(), notMeta, automatable);
    setupParam (layout, id::globalpitchbendrange, "Global Pitch Bend Range", 0.0f, 1.0f, 0.0f, pitchBendRangeText, pitchBendRangeValue, notMeta, automatable);

    // Preset handling.
    setupParam (layout, id::includewaveinpreset, "Embed Wave In Preset", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // ParameterFeed steps to the next preset only when the value is exactly 1, and its tap drops a
    // repeated value. Values 1, 1 give one step and 1, 0, 1 give two, so a button must return to 0
    // before it can step again. Nothing happens while MIDI learn is at 0.5 or above.
    setupParam (layout, id::presetup, "Next Preset", 0.0f, 1.0f, 0.0f, meta, automatable);
    // Works as the row above with a step of -1. KivMidiProcessorBase also keeps the indexes of
    // these two, 189 and 190, to order their presses with incoming program changes.
    setupParam (layout, id::presetdown, "Prev Preset", 0.0f, 1.0f, 0.0f, meta, automatable);

    // Two placeholders in place of the wheels, which live in the "No Host" tree;
    // they hold the host indexes of the parameters after them.
    setupParam (layout, "RR2", "Reserved", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, meta, notAutomatable);
    setupParam (layout, "RR3", "Reserved", 0.0f, 1.0f, 0.0f, meta, notAutomatable);

    // MPE and the waveform view.
    setupParam (layout, id::mpeEnabled, "MPE enabled", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // Display names need not be unique: "Start" and "End" each occur twice in these four rows.
    // JUCE's value tree finds parameters by identifier, and that has to be different for each.
    setupParam (layout, id::samplestartui, "Start", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleendui, "End", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleloopstartui, "Start", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::sampleloopendui, "End", 0.0f, 1.0f, 0.0f, notMeta, automatable);

    // Granular settings: one parameter per layer from each grain identifier,
    // the identifier and the display name followed by the layer's letter.
    const std::pair<const juce::String*, const char*> grainRows[] = {
        { &id::grainpositionspread, "Grain Rnd Pos " },
        { &id::grainpitchspread, "Grain Rnd Pitch " },
        { &id::graindensity, "Grain Density " },
        { &id::grainstereospread, "Grain Rnd Pan " },
        { &id::grainwindowtype, "Grain Window " },
        { &id::graindirection, "Grain Direction " },
        { &id::grainrandomoctave, "Grain Rnd Oct " },
    };

    // Layers run in the inner loop, so the four layers of one setting are neighbours and the index
    // is 198 + 4 * row + layer. The direction of layer C is 198 + 4 * 5 + 2 = 220, named "Grain
    // Direction C". With the loops swapped it would be 198 + 7 * 2 + 5 = 217, which is another
    // parameter for a stored automation. The 28 rows end at 225.
    for (const auto& [grainIdentifier, namePrefix] : grainRows)
        for (int layer = 0; layer < 4; ++layer)
            setupParam (layout, layerIdentifier (*grainIdentifier, layer),
                        namePrefix + layerSuffixes[(size_t) layer].toUpperCase(), 0.0f, 1.0f, 0.0f, meta,
                        notAutomatable);

    // MIDI learn and the section locks.
    setupParam (layout, id::midilearn, "Midi Learn", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // A change of this parameter sets every entry of the MIDI-learn map to 0, whatever the new
    // value is. Unlike panic and the preset steps it is not left out of feedDefaults, so the map
    // is cleared at that point as well.
    setupParam (layout, id::midilearndelete, "Midi Learn Delete", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // At 0.5 or above ParameterFeed raises the lock flag in Params. This parameter can itself be
    // learned by a controller, unlike the two learning switches before it.
    setupParam (layout, id::midilearnlock, "Lock Midi CC's", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    // The order of the locks here is not the order of their slots. ParameterFeed gives slot 0 to
    // the master lock and slot 1 to this one, although this row comes first, at 229 against 230.
    // It pairs them by identifier, so a slot must not be computed from the index.
    setupParam (layout, id::filterlock, "Filter Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::masterlock, "Master Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::matrixlock, "Matrix Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::daclock, "DAC Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::eqlock, "EQ Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::delaylock, "Delay Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::reverblock, "Reverb Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);
    setupParam (layout, id::choruslock, "Chorus Lock", 0.0f, 1.0f, 0.0f, notMeta, automatable);

    // Stretch modulation per layer, and microtuning.
    setupParam (layout, id::modulationsamplestretcha, "Stretch A", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    // These eight rows are grouped by setting and then by layer: stretch at 237 to 240, stretch
    // size at 241 to 244. The size for layer B is 241 + 1 = 242. None of them can be automated.
    setupParam (layout, id::modulationsamplestretchb, "Stretch B", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchc, "Stretch C", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchd, "Stretch D", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchsizea, "Stretch Size A", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchsizeb, "Stretch Size B", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchsizec, "Stretch Size C", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    setupParam (layout, id::modulationsamplestretchsized, "Stretch Size D", 0.0f, 1.0f, 0.0f, notMeta, notAutomatable);
    // The last host index, 245. ParameterFeed switches microtuning on only above 0.5, while the
    // locks and the MPE switch already count 0.5 itself as on. A row added after this one would
    // get 246, which the index map already uses beyond the host's range.
    setupParam (layout, id::mtsenabled, "MTS Microtuning Active", 0.0f, 1.0f, 0.0f, meta, automatable);

    // The layout owns its parameters and can be moved but not copied, so returning the local hands
    // them over to the caller.
    return layout;
}

// Makes the separate tree for the two wheels. Together with the 246 host parameters they give the
// 248 that ParameterFeed listens to, so a row added or removed here has to be matched by its fixed
// parameter count and by the keys 246 and 247.
juce::AudioProcessorValueTreeState::ParameterLayout Params::createParameterLayoutNoHost()
{
    namespace id = ParameterIds;

    // The wheels are applied by the processor itself; the host must neither see
    // nor automate them.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The wheel rests at 0.5, the middle of its travel, so that a bend can go up or down from the
    // default.
    setupParam (layout, id::pitchwheel, "pitch wheel", 0.0f, 1.0f, 0.5f, bipolarPercentText, bipolarPercentValue, meta, notAutomatable);
    // Rests at 0, since this wheel moves in one direction only. It is a different parameter from
    // "modulation" at host index 0, which the host can automate.
    setupParam (layout, id::modulationwheel, "modulation wheel", 0.0f, 1.0f, 0.0f, meta, notAutomatable);
    return layout;
}
