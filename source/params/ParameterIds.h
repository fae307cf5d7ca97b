/*
 * Declares the strings by which parameters are looked up, as KivCore does with mpeEnabled,
 * together with helpers for the names that exist once per layer. For those, layerIdentifier
 * appends a letter from layerSuffixes to a base text, and moveToLayer swaps that letter for
 * another. The note names are a separate matter: noteNameForKey turns a MIDI key and the chosen
 * octave of middle C into a name. The strings are objects built during static initialisation,
 * whose order across translation units is not fixed, so no other static object may read them while
 * it is being constructed.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The shared vocabulary of parameter identifiers, layer letters and note names.

    The identifier texts also stand in every stored preset and host state, so
    they never change. Each constant is named after its own text. The constants
    are created when the library loads and are read on every thread without a
    lock.
*/
namespace ParameterIds
{
// Must equal the number of identifiers declared below, modulation to modulationsamplestretchd's
// last sibling, because it sizes the array all. Raising it without adding an entry there leaves a
// null pointer at the end, which a loop over the array would dereference; adding an entry without
// raising it does not compile.
constexpr int numIdentifiers = 225;
extern const juce::String modulation;
extern const juce::String volume;
extern const juce::String portamentomode;
extern const juce::String portamentointensity;
extern const juce::String numvoices;
extern const juce::String polymode;
// Ends in "c" without belonging to layer C. Names such as adsramphold, chorusenabled and
// grainpitchspread likewise end in "d", so the last letter alone does not show that an identifier
// is per layer. Passing this one to moveToLayer for layer A would give "pania", which names
// nothing.
extern const juce::String panic;
extern const juce::String filtercutoff;
extern const juce::String filterresonance;
extern const juce::String filtermode;
extern const juce::String filterkeyboardvalue;
extern const juce::String filterenvelope;
// These four follow the per-layer pattern: the base "filterlayer" with the letter "c" gives
// "filterlayerc". The base alone is not an identifier, so a lookup needs the letter.
extern const juce::String filterlayera;
extern const juce::String filterlayerb;
extern const juce::String filterlayerc;
extern const juce::String filterlayerd;
// LFO names count from 1 to 3, so a loop index that starts at 0 needs one added before it is
// appended.
extern const juce::String lfophase1;
extern const juce::String lfophase2;
extern const juce::String lfophase3;
extern const juce::String globalvelocity;
extern const juce::String portamentotime;
// Reserved names are counted in numIdentifiers like the others, so dropping one changes the size
// of the array as well as the set of texts.
extern const juce::String paramReserved24;
extern const juce::String paramReserved34;
extern const juce::String paramReserved44;
extern const juce::String samplejitter;
extern const juce::String lforate1;
extern const juce::String lfowaveform1;
extern const juce::String lfotrigger1;
extern const juce::String lfosync1;
extern const juce::String lforate2;
extern const juce::String lfowaveform2;
extern const juce::String lfotrigger2;
extern const juce::String lfosync2;
extern const juce::String lforate3;
extern const juce::String lfowaveform3;
extern const juce::String lfotrigger3;
extern const juce::String lfosync3;
// The three envelopes share five stage endings after "adsramp", "adsrvcf" and "adsrmod". Their
// "crush" names follow the same spelling but are declared further down, within the layer A names,
// so the envelope names are not one unbroken run.
extern const juce::String adsrampattack;
extern const juce::String adsramphold;
extern const juce::String adsrampdecay;
extern const juce::String adsrampsustain;
extern const juce::String adsramprelease;
extern const juce::String adsrvcfattack;
extern const juce::String adsrvcfhold;
extern const juce::String adsrvcfdecay;
extern const juce::String adsrvcfsustain;
extern const juce::String adsrvcfrelease;
extern const juce::String adsrmodattack;
extern const juce::String adsrmodhold;
extern const juce::String adsrmoddecay;
extern const juce::String adsrmodsustain;
extern const juce::String adsrmodrelease;
extern const juce::String samplebits;
extern const juce::String samplesamplerate;
extern const juce::String samplefilteroff;
extern const juce::String samplehiss;
extern const juce::String samplesaturation;
extern const juce::String sampledacvolume;
extern const juce::String sampleresamplermode;
// Differs from sampledacq only in the order of two letters, and the compiler accepts either one
// where the other is meant.
extern const juce::String sampleadcq;
extern const juce::String sampledacq;
// The names of layer A start here. Counting modulation as 0, sampleenableda is 61, and its
// siblings for B, C and D are 83, 105 and 127, a step of 22. That step does not hold for every
// per-layer name, so reach another layer through its letter, not by adding to a position.
extern const juce::String sampleenableda;
// Begins with "samplestretch", as samplestretcha and samplestretchsizea do. A test for that prefix
// catches all three kinds; compare the whole text to tell them apart.
extern const juce::String samplestretchfollowa;
extern const juce::String layertransposea;
extern const juce::String samplevolumea;
extern const juce::String samplepana;
extern const juce::String samplestretcha;
extern const juce::String adsrampcrush;
extern const juce::String adsrvcfcrush;
extern const juce::String adsrmodcrush;
extern const juce::String oneshot;
// The capital P is part of the text, here and in highPassa. String comparison respects case, so
// "lowpassa" would not match.
extern const juce::String lowPassa;
extern const juce::String highPassa;
extern const juce::String filtermodea;
extern const juce::String sampletunea;
extern const juce::String samplefinetunea;
extern const juce::String samplestarta;
extern const juce::String sampleenda;
extern const juce::String samplestretchsizea;
extern const juce::String sampleloopstarta;
extern const juce::String sampleloopenda;
extern const juce::String sampleloopfadea;
extern const juce::String sampledelaya;
extern const juce::String sampleenabledb;
extern const juce::String samplestretchfollowb;
extern const juce::String layertransposeb;
extern const juce::String samplevolumeb;
extern const juce::String samplepanb;
extern const juce::String samplestretchb;
// The three LFO names and reserved0b stand among the layer B names without being a set of
// per-layer parameters. Only reserved0b ends in a layer letter, and it has no siblings for A, C or
// D.
extern const juce::String lfounipolar1;
extern const juce::String lfounipolar2;
extern const juce::String lfounipolar3;
extern const juce::String reserved0b;
extern const juce::String lowPassb;
extern const juce::String highPassb;
extern const juce::String filtermodeb;
extern const juce::String sampletuneb;
extern const juce::String samplefinetuneb;
extern const juce::String samplestartb;
extern const juce::String sampleendb;
extern const juce::String samplestretchsizeb;
extern const juce::String sampleloopstartb;
extern const juce::String sampleloopendb;
extern const juce::String sampleloopfadeb;
extern const juce::String sampledelayb;
extern const juce::String sampleenabledc;
extern const juce::String samplestretchfollowc;
extern const juce::String layertransposec;
extern const juce::String samplevolumec;
extern const juce::String samplepanc;
extern const juce::String samplestretchc;
// All four layers' resonance names stand together here, inside the layer C names, unlike lowPass
// and highPass, which stand with their own layer.
extern const juce::String resonancea;
extern const juce::String resonanceb;
extern const juce::String resonancec;
extern const juce::String resonanced;
extern const juce::String lowPassc;
extern const juce::String highPassc;
extern const juce::String filtermodec;
extern const juce::String sampletunec;
extern const juce::String samplefinetunec;
extern const juce::String samplestartc;
extern const juce::String sampleendc;
extern const juce::String samplestretchsizec;
extern const juce::String sampleloopstartc;
extern const juce::String sampleloopendc;
extern const juce::String sampleloopfadec;
extern const juce::String sampledelayc;
extern const juce::String sampleenabledd;
extern const juce::String samplestretchfollowd;
extern const juce::String layertransposed;
extern const juce::String samplevolumed;
extern const juce::String samplepand;
extern const juce::String samplestretchd;
// Follows samplestretchd directly, whereas four other names come between the same two in layers A,
// B and C. Counted from modulation as 0, lowPassa, lowPassb and lowPassc are 71, 93 and 115, but
// this one is 133 rather than 137.
extern const juce::String lowPassd;
extern const juce::String highPassd;
extern const juce::String filtermoded;
extern const juce::String sampletuned;
extern const juce::String samplefinetuned;
extern const juce::String samplestartd;
extern const juce::String sampleendd;
extern const juce::String samplestretchsized;
extern const juce::String sampleloopstartd;
extern const juce::String sampleloopendd;
extern const juce::String sampleloopfaded;
extern const juce::String sampledelayd;
extern const juce::String effecteq1enabled;
extern const juce::String effecteq1freq;
extern const juce::String effecteq1amount;
extern const juce::String effecteq1q;
extern const juce::String effectreverbon;
extern const juce::String effectreverbamount;
extern const juce::String effectreverbdelay;
extern const juce::String effectreverbsize;
extern const juce::String effectreverblow;
extern const juce::String effectreverbhigh;
extern const juce::String effectdelayon;
extern const juce::String effectdelaysync;
extern const juce::String effectdelayamount;
// Also the beginning of effectdelaytimespread, so a prefix test would take one for the other.
extern const juce::String effectdelaytime;
extern const juce::String effectdelaytimespread;
extern const juce::String effectdelayspread;
extern const juce::String effectdelaydepth;
extern const juce::String effectdelayrate;
extern const juce::String effectdelayfeedback;
extern const juce::String effectdelaylow;
extern const juce::String effectdelayhigh;
extern const juce::String mastertune;
extern const juce::String sampleasymemuii;
// Counts from 0 to 3, unlike the LFO names, which start at 1.
extern const juce::String parammodmatrix0;
extern const juce::String parammodmatrix1;
extern const juce::String parammodmatrix2;
extern const juce::String parammodmatrix3;
// The first of ten carries no number; the others end in "_1" to "_9". Code that builds these names
// from an index must use the bare text for 0, since "mod_amount_index_start_0" does not exist.
extern const juce::String mod_amount_index_start;
extern const juce::String mod_amount_index_start_1;
extern const juce::String mod_amount_index_start_2;
extern const juce::String mod_amount_index_start_3;
extern const juce::String mod_amount_index_start_4;
extern const juce::String mod_amount_index_start_5;
extern const juce::String mod_amount_index_start_6;
extern const juce::String mod_amount_index_start_7;
extern const juce::String mod_amount_index_start_8;
extern const juce::String mod_amount_index_start_9;
extern const juce::String includewaveinpreset;
extern const juce::String presetup;
extern const juce::String presetdown;
extern const juce::String pitchwheel;
extern const juce::String modulationwheel;
// Has a capital E, unlike mtsenabled and chorusenabled. KivCore writes it as 1 or 0 when the MPE
// processor reports that MPE was switched on or off.
extern const juce::String mpeEnabled;
extern const juce::String velocitycurve;
extern const juce::String effecteqhp;
extern const juce::String chorusenabled;
extern const juce::String chorusone;
extern const juce::String chorustwo;
extern const juce::String globalpitchbendrange;
// Shares its base with samplestarta to samplestartd but ends in "ui" instead of a layer letter.
// moveToLayer would turn it into "samplestartub" for layer B, which is no identifier; the other
// three "ui" names below behave the same way.
extern const juce::String samplestartui;
extern const juce::String sampleendui;
extern const juce::String sampleloopstartui;
extern const juce::String sampleloopendui;
extern const juce::String grainpositionspread;
extern const juce::String grainpitchspread;
extern const juce::String graindensity;
extern const juce::String grainstereospread;
extern const juce::String grainwindowtype;
extern const juce::String graindirection;
extern const juce::String grainrandomoctave;
extern const juce::String midilearn;
extern const juce::String midilearndelete;
extern const juce::String midilearnlock;
extern const juce::String mtsenabled;
extern const juce::String filterlock;
extern const juce::String masterlock;
extern const juce::String matrixlock;
extern const juce::String daclock;
extern const juce::String eqlock;
extern const juce::String delaylock;
extern const juce::String reverblock;
extern const juce::String choruslock;
// The text is "modulation" placed before the full per-layer name, so the layer letter stays last
// and moveToLayer still applies: "modulationsamplestretcha" becomes "modulationsamplestretchc" for
// layer C.
extern const juce::String modulationsamplestretcha;
extern const juce::String modulationsamplestretchb;
extern const juce::String modulationsamplestretchc;
extern const juce::String modulationsamplestretchd;
extern const juce::String modulationsamplestretchsizea;
extern const juce::String modulationsamplestretchsizeb;
extern const juce::String modulationsamplestretchsizec;
extern const juce::String modulationsamplestretchsized;

/** The 225 identifiers in their fixed order (not the host parameter order). */
extern const std::array<const juce::String*, numIdentifiers> all;
} // namespace ParameterIds

/** Layer letters "a" to "d" for layers A to D. */
extern const std::array<juce::String, 4> layerSuffixes;

/** Per-layer identifier of a layer: the base text followed by the layer's letter. */
juce::String layerIdentifier (const juce::String& base, int layer);

/** A per-layer identifier moved to another layer: its last letter replaced by the layer's. */
juce::String moveToLayer (const juce::String& identifier, int layer);

/** The 204 note names "C-5" to "B11"; key k with middle C in octave o is entry k + 12 o. */
constexpr int noteNameCount = 204;
// Seventeen octaves of twelve names, enough for keys 0 to 127 with middle C in octave 0 to 6. With
// octave 3, key 60 is entry 60 + 36 = 96, which is "C3". With octave 6, key 127 is entry 199,
// "G11"; with octave 7 it would be entry 211, past the end.
extern const std::array<juce::String, noteNameCount> noteNameLookupTable;

/** Name of MIDI key 0 to 127 when middle C (key 60) is called octave o. */
juce::String noteNameForKey (int key, int middleCOctave);
