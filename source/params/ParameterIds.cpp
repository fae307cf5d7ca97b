/*
 * Defines the identifier text of each parameter and control as a string constant, lists their
 * addresses in one table for code that walks them all, and supplies two small naming schemes.
 * Per-layer identifiers end in a letter from a to d, so the layer helpers build one from a base
 * name or swap the last letter to reach the same setting on another layer. Note names are built
 * once, during static initialisation, into a table that a key number is looked up in after
 * shifting by the octave chosen for middle C. Nothing here changes after start-up, so lookups need
 * no lock.
 */
#include "params/ParameterIds.h"

namespace ParameterIds
{
// Each constant is spelled exactly like its text, so a typo shows when the two are compared.
// String comparison is case-sensitive and the case is mixed: "lowPassa" and "mpeEnabled" carry
// capitals where most neighbours have none. A lookup with "lowpassa" finds nothing.
const juce::String modulation { "modulation" };
const juce::String volume { "volume" };
const juce::String portamentomode { "portamentomode" };
const juce::String portamentointensity { "portamentointensity" };
const juce::String numvoices { "numvoices" };
const juce::String polymode { "polymode" };
const juce::String panic { "panic" };
const juce::String filtercutoff { "filtercutoff" };
const juce::String filterresonance { "filterresonance" };
const juce::String filtermode { "filtermode" };
const juce::String filterkeyboardvalue { "filterkeyboardvalue" };
const juce::String filterenvelope { "filterenvelope" };
// These four differ only in the closing layer letter, so layerIdentifier ("filterlayer", 2) yields
// "filterlayerc". Keep the letter last in a per-layer name, since both layer helpers work on the
// end of the text.
const juce::String filterlayera { "filterlayera" };
const juce::String filterlayerb { "filterlayerb" };
const juce::String filterlayerc { "filterlayerc" };
const juce::String filterlayerd { "filterlayerd" };
// The LFO names are numbered from 1 to 3, not lettered, so the layer helpers don't fit them:
// moveToLayer ("lfophase1", 1) would give "lfophaseb", which no constant here holds.
const juce::String lfophase1 { "lfophase1" };
const juce::String lfophase2 { "lfophase2" };
const juce::String lfophase3 { "lfophase3" };
const juce::String globalvelocity { "globalvelocity" };
const juce::String portamentotime { "portamentotime" };
// The three paramReserved names occupy positions 21 to 23 of the table below. Taking one out would
// move each later entry down by one, for any code that relies on position.
const juce::String paramReserved24 { "paramReserved24" };
const juce::String paramReserved34 { "paramReserved34" };
const juce::String paramReserved44 { "paramReserved44" };
const juce::String samplejitter { "samplejitter" };
const juce::String lforate1 { "lforate1" };
const juce::String lfowaveform1 { "lfowaveform1" };
const juce::String lfotrigger1 { "lfotrigger1" };
const juce::String lfosync1 { "lfosync1" };
const juce::String lforate2 { "lforate2" };
const juce::String lfowaveform2 { "lfowaveform2" };
const juce::String lfotrigger2 { "lfotrigger2" };
const juce::String lfosync2 { "lfosync2" };
const juce::String lforate3 { "lforate3" };
const juce::String lfowaveform3 { "lfowaveform3" };
const juce::String lfotrigger3 { "lfotrigger3" };
const juce::String lfosync3 { "lfosync3" };
const juce::String adsrampattack { "adsrampattack" };
const juce::String adsramphold { "adsramphold" };
const juce::String adsrampdecay { "adsrampdecay" };
const juce::String adsrampsustain { "adsrampsustain" };
const juce::String adsramprelease { "adsramprelease" };
const juce::String adsrvcfattack { "adsrvcfattack" };
const juce::String adsrvcfhold { "adsrvcfhold" };
const juce::String adsrvcfdecay { "adsrvcfdecay" };
const juce::String adsrvcfsustain { "adsrvcfsustain" };
const juce::String adsrvcfrelease { "adsrvcfrelease" };
const juce::String adsrmodattack { "adsrmodattack" };
const juce::String adsrmodhold { "adsrmodhold" };
const juce::String adsrmoddecay { "adsrmoddecay" };
const juce::String adsrmodsustain { "adsrmodsustain" };
const juce::String adsrmodrelease { "adsrmodrelease" };
const juce::String samplebits { "samplebits" };
const juce::String samplesamplerate { "samplesamplerate" };
const juce::String samplefilteroff { "samplefilteroff" };
const juce::String samplehiss { "samplehiss" };
const juce::String samplesaturation { "samplesaturation" };
const juce::String sampledacvolume { "sampledacvolume" };
const juce::String sampleresamplermode { "sampleresamplermode" };
const juce::String sampleadcq { "sampleadcq" };
const juce::String sampledacq { "sampledacq" };
// Start of the layer a group, at position 61 in the table. The groups for b, c and d start at 83,
// 105 and 127, so the starts are 22 apart. The first six names of each group follow the same
// order, from sampleenabled to samplestretch. The last letter alone is the layer: "sampleenableda"
// is "sampleenabled" plus "a".
const juce::String sampleenableda { "sampleenableda" };
const juce::String samplestretchfollowa { "samplestretchfollowa" };
const juce::String layertransposea { "layertransposea" };
const juce::String samplevolumea { "samplevolumea" };
const juce::String samplepana { "samplepana" };
const juce::String samplestretcha { "samplestretcha" };
// These four names belong to no layer although they sit inside the layer a group, at offsets 6 to
// 9 from its start. They push lowPassa to offset 10, so code stepping through a group by offset
// must not treat offsets 6 to 9 as layer settings.
const juce::String adsrampcrush { "adsrampcrush" };
const juce::String adsrvcfcrush { "adsrvcfcrush" };
const juce::String adsrmodcrush { "adsrmodcrush" };
const juce::String oneshot { "oneshot" };
const juce::String lowPassa { "lowPassa" };
const juce::String highPassa { "highPassa" };
const juce::String filtermodea { "filtermodea" };
const juce::String sampletunea { "sampletunea" };
const juce::String samplefinetunea { "samplefinetunea" };
const juce::String samplestarta { "samplestarta" };
const juce::String sampleenda { "sampleenda" };
const juce::String samplestretchsizea { "samplestretchsizea" };
const juce::String sampleloopstarta { "sampleloopstarta" };
const juce::String sampleloopenda { "sampleloopenda" };
const juce::String sampleloopfadea { "sampleloopfadea" };
const juce::String sampledelaya { "sampledelaya" };
const juce::String sampleenabledb { "sampleenabledb" };
const juce::String samplestretchfollowb { "samplestretchfollowb" };
const juce::String layertransposeb { "layertransposeb" };
const juce::String samplevolumeb { "samplevolumeb" };
const juce::String samplepanb { "samplepanb" };
const juce::String samplestretchb { "samplestretchb" };
// The same four places in the layer b group hold the three LFO names and reserved0b, again none of
// them a per-layer setting. lowPassb therefore also falls at offset 10, position 93.
const juce::String lfounipolar1 { "lfounipolar1" };
const juce::String lfounipolar2 { "lfounipolar2" };
const juce::String lfounipolar3 { "lfounipolar3" };
// Ends in "b" by coincidence of spelling: there is no matching name for the other layers, so
// moveToLayer would turn it into text that no constant here holds. It fills offset 9 of the group
// and keeps the names after it aligned with layer a.
const juce::String reserved0b { "reserved0b" };
const juce::String lowPassb { "lowPassb" };
const juce::String highPassb { "highPassb" };
const juce::String filtermodeb { "filtermodeb" };
const juce::String sampletuneb { "sampletuneb" };
const juce::String samplefinetuneb { "samplefinetuneb" };
const juce::String samplestartb { "samplestartb" };
const juce::String sampleendb { "sampleendb" };
const juce::String samplestretchsizeb { "samplestretchsizeb" };
const juce::String sampleloopstartb { "sampleloopstartb" };
const juce::String sampleloopendb { "sampleloopendb" };
const juce::String sampleloopfadeb { "sampleloopfadeb" };
const juce::String sampledelayb { "sampledelayb" };
const juce::String sampleenabledc { "sampleenabledc" };
const juce::String samplestretchfollowc { "samplestretchfollowc" };
const juce::String layertransposec { "layertransposec" };
const juce::String samplevolumec { "samplevolumec" };
const juce::String samplepanc { "samplepanc" };
const juce::String samplestretchc { "samplestretchc" };
// Here offsets 6 to 9 of the layer c group hold one setting for all four layers, side by side. The
// resonance of layer b is thus found in this group and not in its own, so reach it by name, with
// layerIdentifier ("resonance", 1), rather than by adding a group stride of 22.
const juce::String resonancea { "resonancea" };
const juce::String resonanceb { "resonanceb" };
const juce::String resonancec { "resonancec" };
const juce::String resonanced { "resonanced" };
const juce::String lowPassc { "lowPassc" };
const juce::String highPassc { "highPassc" };
const juce::String filtermodec { "filtermodec" };
const juce::String sampletunec { "sampletunec" };
const juce::String samplefinetunec { "samplefinetunec" };
const juce::String samplestartc { "samplestartc" };
const juce::String sampleendc { "sampleendc" };
const juce::String samplestretchsizec { "samplestretchsizec" };
const juce::String sampleloopstartc { "sampleloopstartc" };
const juce::String sampleloopendc { "sampleloopendc" };
const juce::String sampleloopfadec { "sampleloopfadec" };
const juce::String sampledelayc { "sampledelayc" };
const juce::String sampleenabledd { "sampleenabledd" };
const juce::String samplestretchfollowd { "samplestretchfollowd" };
// Several layer d names read like past participles, but the final "d" is the layer letter:
// "layertransposed" is "layertranspose" plus "d", just as "sampletuned", "filtermoded" and
// "sampleloopfaded" are the layer d forms of sampletune, filtermode and sampleloopfade.
const juce::String layertransposed { "layertransposed" };
const juce::String samplevolumed { "samplevolumed" };
const juce::String samplepand { "samplepand" };
const juce::String samplestretchd { "samplestretchd" };
// Layer d has no four extra names in the middle, so from here on its offsets are 4 lower than in
// the other groups: lowPassd is at position 133, offset 6 from sampleenabledd, where lowPassa,
// lowPassb and lowPassc are at offset 10. A single offset for all four layers holds only for the
// first six names.
const juce::String lowPassd { "lowPassd" };
const juce::String highPassd { "highPassd" };
const juce::String filtermoded { "filtermoded" };
const juce::String sampletuned { "sampletuned" };
const juce::String samplefinetuned { "samplefinetuned" };
const juce::String samplestartd { "samplestartd" };
const juce::String sampleendd { "sampleendd" };
const juce::String samplestretchsized { "samplestretchsized" };
const juce::String sampleloopstartd { "sampleloopstartd" };
const juce::String sampleloopendd { "sampleloopendd" };
const juce::String sampleloopfaded { "sampleloopfaded" };
const juce::String sampledelayd { "sampledelayd" };
const juce::String effecteq1enabled { "effecteq1enabled" };
const juce::String effecteq1freq { "effecteq1freq" };
const juce::String effecteq1amount { "effecteq1amount" };
const juce::String effecteq1q { "effecteq1q" };
const juce::String effectreverbon { "effectreverbon" };
const juce::String effectreverbamount { "effectreverbamount" };
const juce::String effectreverbdelay { "effectreverbdelay" };
const juce::String effectreverbsize { "effectreverbsize" };
const juce::String effectreverblow { "effectreverblow" };
const juce::String effectreverbhigh { "effectreverbhigh" };
const juce::String effectdelayon { "effectdelayon" };
const juce::String effectdelaysync { "effectdelaysync" };
const juce::String effectdelayamount { "effectdelayamount" };
const juce::String effectdelaytime { "effectdelaytime" };
const juce::String effectdelaytimespread { "effectdelaytimespread" };
const juce::String effectdelayspread { "effectdelayspread" };
const juce::String effectdelaydepth { "effectdelaydepth" };
const juce::String effectdelayrate { "effectdelayrate" };
const juce::String effectdelayfeedback { "effectdelayfeedback" };
const juce::String effectdelaylow { "effectdelaylow" };
const juce::String effectdelayhigh { "effectdelayhigh" };
const juce::String mastertune { "mastertune" };
const juce::String sampleasymemuii { "sampleasymemuii" };
// Numbered from 0, unlike the LFO names, which start at 1. Code that builds these names from a
// loop counter must use the right base for each family.
const juce::String parammodmatrix0 { "parammodmatrix0" };
const juce::String parammodmatrix1 { "parammodmatrix1" };
const juce::String parammodmatrix2 { "parammodmatrix2" };
const juce::String parammodmatrix3 { "parammodmatrix3" };
// First of ten names, as many as ParamHelper::numMatrixSlots. Index 0 has no number at all, and
// "_1" to "_9" follow, so a name built as base plus "_" plus index is right for 1 to 9 but gives
// the unknown "mod_amount_index_start_0" for 0.
const juce::String mod_amount_index_start { "mod_amount_index_start" };
const juce::String mod_amount_index_start_1 { "mod_amount_index_start_1" };
const juce::String mod_amount_index_start_2 { "mod_amount_index_start_2" };
const juce::String mod_amount_index_start_3 { "mod_amount_index_start_3" };
const juce::String mod_amount_index_start_4 { "mod_amount_index_start_4" };
const juce::String mod_amount_index_start_5 { "mod_amount_index_start_5" };
const juce::String mod_amount_index_start_6 { "mod_amount_index_start_6" };
const juce::String mod_amount_index_start_7 { "mod_amount_index_start_7" };
const juce::String mod_amount_index_start_8 { "mod_amount_index_start_8" };
const juce::String mod_amount_index_start_9 { "mod_amount_index_start_9" };
const juce::String includewaveinpreset { "includewaveinpreset" };
const juce::String presetup { "presetup" };
const juce::String presetdown { "presetdown" };
// Position 185 in the table below, yet host index 246 according to ParamHelper, whose value tables
// end at 245. A position in this list therefore can't stand in for a host index.
const juce::String pitchwheel { "pitchwheel" };
const juce::String modulationwheel { "modulationwheel" };
const juce::String mpeEnabled { "mpeEnabled" };
const juce::String velocitycurve { "velocitycurve" };
const juce::String effecteqhp { "effecteqhp" };
const juce::String chorusenabled { "chorusenabled" };
const juce::String chorusone { "chorusone" };
const juce::String chorustwo { "chorustwo" };
const juce::String globalpitchbendrange { "globalpitchbendrange" };
// The four names ending in "ui" carry no layer letter. moveToLayer would cut the "i" and produce
// text such as "samplestartua", so don't pass them to it.
const juce::String samplestartui { "samplestartui" };
const juce::String sampleendui { "sampleendui" };
const juce::String sampleloopstartui { "sampleloopstartui" };
const juce::String sampleloopendui { "sampleloopendui" };
const juce::String grainpositionspread { "grainpositionspread" };
const juce::String grainpitchspread { "grainpitchspread" };
const juce::String graindensity { "graindensity" };
const juce::String grainstereospread { "grainstereospread" };
const juce::String grainwindowtype { "grainwindowtype" };
const juce::String graindirection { "graindirection" };
const juce::String grainrandomoctave { "grainrandomoctave" };
const juce::String midilearn { "midilearn" };
const juce::String midilearndelete { "midilearndelete" };
const juce::String midilearnlock { "midilearnlock" };
const juce::String mtsenabled { "mtsenabled" };
const juce::String filterlock { "filterlock" };
const juce::String masterlock { "masterlock" };
const juce::String matrixlock { "matrixlock" };
const juce::String daclock { "daclock" };
const juce::String eqlock { "eqlock" };
const juce::String delaylock { "delaylock" };
const juce::String reverblock { "reverblock" };
const juce::String choruslock { "choruslock" };
// These last eight names put "modulation" in front of a complete layer identifier, as in
// "modulation" plus "samplestretcha". The layer letter stays at the end, so moveToLayer works on
// them too: layer 3 turns this one into "modulationsamplestretchd".
const juce::String modulationsamplestretcha { "modulationsamplestretcha" };
const juce::String modulationsamplestretchb { "modulationsamplestretchb" };
const juce::String modulationsamplestretchc { "modulationsamplestretchc" };
const juce::String modulationsamplestretchd { "modulationsamplestretchd" };
const juce::String modulationsamplestretchsizea { "modulationsamplestretchsizea" };
const juce::String modulationsamplestretchsizeb { "modulationsamplestretchsizeb" };
const juce::String modulationsamplestretchsizec { "modulationsamplestretchsizec" };
const juce::String modulationsamplestretchsized { "modulationsamplestretchsized" };

// Lists the addresses of the constants above in their order of definition, 225 in all. When adding
// an identifier, add it here as well and keep numIdentifiers in step: too many entries for the
// array won't compile, but too few compile quietly and leave null pointers at the end, which a
// loop that dereferences each entry would hit. Storing pointers avoids copying the strings and
// lets the table be filled before their constructors have run, so an entry may be read only once
// the strings are constructed.
const std::array<const juce::String*, numIdentifiers> all { {
    &modulation,
    &volume,
    &portamentomode,
    &portamentointensity,
    &numvoices,
    &polymode,
    &panic,
    &filtercutoff,
    &filterresonance,
    &filtermode,
    &filterkeyboardvalue,
    &filterenvelope,
    &filterlayera,
    &filterlayerb,
    &filterlayerc,
    &filterlayerd,
    &lfophase1,
    &lfophase2,
    &lfophase3,
    &globalvelocity,
    &portamentotime,
    &paramReserved24,
    &paramReserved34,
    &paramReserved44,
    &samplejitter,
    &lforate1,
    &lfowaveform1,
    &lfotrigger1,
    &lfosync1,
    &lforate2,
    &lfowaveform2,
    &lfotrigger2,
    &lfosync2,
    &lforate3,
    &lfowaveform3,
    &lfotrigger3,
    &lfosync3,
    &adsrampattack,
    &adsramphold,
    &adsrampdecay,
    &adsrampsustain,
    &adsramprelease,
    &adsrvcfattack,
    &adsrvcfhold,
    &adsrvcfdecay,
    &adsrvcfsustain,
    &adsrvcfrelease,
    &adsrmodattack,
    &adsrmodhold,
    &adsrmoddecay,
    &adsrmodsustain,
    &adsrmodrelease,
    &samplebits,
    &samplesamplerate,
    &samplefilteroff,
    &samplehiss,
    &samplesaturation,
    &sampledacvolume,
    &sampleresamplermode,
    &sampleadcq,
    &sampledacq,
    &sampleenableda,
    &samplestretchfollowa,
    &layertransposea,
    &samplevolumea,
    &samplepana,
    &samplestretcha,
    &adsrampcrush,
    &adsrvcfcrush,
    &adsrmodcrush,
    &oneshot,
    &lowPassa,
    &highPassa,
    &filtermodea,
    &sampletunea,
    &samplefinetunea,
    &samplestarta,
    &sampleenda,
    &samplestretchsizea,
    &sampleloopstarta,
    &sampleloopenda,
    &sampleloopfadea,
    &sampledelaya,
    &sampleenabledb,
    &samplestretchfollowb,
    &layertransposeb,
    &samplevolumeb,
    &samplepanb,
    &samplestretchb,
    &lfounipolar1,
    &lfounipolar2,
    &lfounipolar3,
    &reserved0b,
    &lowPassb,
    &highPassb,
    &filtermodeb,
    &sampletuneb,
    &samplefinetuneb,
    &samplestartb,
    &sampleendb,
    &samplestretchsizeb,
    &sampleloopstartb,
    &sampleloopendb,
    &sampleloopfadeb,
    &sampledelayb,
    &sampleenabledc,
    &samplestretchfollowc,
    &layertransposec,
    &samplevolumec,
    &samplepanc,
    &samplestretchc,
    &resonancea,
    &resonanceb,
    &resonancec,
    &resonanced,
    &lowPassc,
    &highPassc,
    &filtermodec,
    &sampletunec,
    &samplefinetunec,
    &samplestartc,
    &sampleendc,
    &samplestretchsizec,
    &sampleloopstartc,
    &sampleloopendc,
    &sampleloopfadec,
    &sampledelayc,
    &sampleenabledd,
    &samplestretchfollowd,
    &layertransposed,
    &samplevolumed,
    &samplepand,
    &samplestretchd,
    &lowPassd,
    &highPassd,
    &filtermoded,
    &sampletuned,
    &samplefinetuned,
    &samplestartd,
    &sampleendd,
    &samplestretchsized,
    &sampleloopstartd,
    &sampleloopendd,
    &sampleloopfaded,
    &sampledelayd,
    &effecteq1enabled,
    &effecteq1freq,
    &effecteq1amount,
    &effecteq1q,
    &effectreverbon,
    &effectreverbamount,
    &effectreverbdelay,
    &effectreverbsize,
    &effectreverblow,
    &effectreverbhigh,
    &effectdelayon,
    &effectdelaysync,
    &effectdelayamount,
    &effectdelaytime,
    &effectdelaytimespread,
    &effectdelayspread,
    &effectdelaydepth,
    &effectdelayrate,
    &effectdelayfeedback,
    &effectdelaylow,
    &effectdelayhigh,
    &mastertune,
    &sampleasymemuii,
    &parammodmatrix0,
    &parammodmatrix1,
    &parammodmatrix2,
    &parammodmatrix3,
    &mod_amount_index_start,
    &mod_amount_index_start_1,
    &mod_amount_index_start_2,
    &mod_amount_index_start_3,
    &mod_amount_index_start_4,
    &mod_amount_index_start_5,
    &mod_amount_index_start_6,
    &mod_amount_index_start_7,
    &mod_amount_index_start_8,
    &mod_amount_index_start_9,
    &includewaveinpreset,
    &presetup,
    &presetdown,
    &pitchwheel,
    &modulationwheel,
    &mpeEnabled,
    &velocitycurve,
    &effecteqhp,
    &chorusenabled,
    &chorusone,
    &chorustwo,
    &globalpitchbendrange,
    &samplestartui,
    &sampleendui,
    &sampleloopstartui,
    &sampleloopendui,
    &grainpositionspread,
    &grainpitchspread,
    &graindensity,
    &grainstereospread,
    &grainwindowtype,
    &graindirection,
    &grainrandomoctave,
    &midilearn,
    &midilearndelete,
    &midilearnlock,
    &mtsenabled,
    &filterlock,
    &masterlock,
    &matrixlock,
    &daclock,
    &eqlock,
    &delaylock,
    &reverblock,
    &choruslock,
    &modulationsamplestretcha,
    &modulationsamplestretchb,
    &modulationsamplestretchc,
    &modulationsamplestretchd,
    &modulationsamplestretchsizea,
    &modulationsamplestretchsizeb,
    &modulationsamplestretchsizec,
    &modulationsamplestretchsized,
} };
} // namespace ParameterIds

// Indexed by layer number, 0 for "a" to 3 for "d". Each suffix must stay one character long,
// because moveToLayer removes exactly one before appending another.
const std::array<juce::String, 4> layerSuffixes { { "a", "b", "c", "d" } };

// Appends the layer's letter to a base name that has none yet: "samplepan" with layer 1 gives
// "samplepanb". The result is plain concatenation and isn't checked against the list, so a base
// without per-layer forms gives an identifier that doesn't exist.
juce::String layerIdentifier (const juce::String& base, int layer)
{
    // The array index is not range-checked, so the caller must pass 0 to 3. A negative layer would
    // become a huge index through the cast.
    return base + layerSuffixes[(size_t) layer];
}

// Gives the same setting on another layer by replacing the last character: "lowPassa" with layer 2
// becomes "lowPassc". The old letter is dropped without being looked at, so the identifier must
// already end in a layer letter; "volume" with layer 1 would come out as "volumb". The layer must
// be 0 to 3, as in layerIdentifier.
juce::String moveToLayer (const juce::String& identifier, int layer)
{
    return identifier.dropLastCharacters (1) + layerSuffixes[(size_t) layer];
}

namespace
{
// Builds the names in semitone order, twelve to an octave, with octave numbers starting at -5.
// Entry 0 is "C-5", entry 11 is "B-5", entry 12 is "C-4" and entry 60 is "C0".
std::array<juce::String, noteNameCount> makeNoteNames()
{
    // The order is what makes i % 12 the right index: semitones upwards from C, with sharps only,
    // so no flat spelling is ever produced.
    static const char* const pitchClasses[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::array<juce::String, noteNameCount> names;
    // Remainder and quotient split the entry into pitch class and octave. For i = 69, 69 % 12 is
    // 9, an "A", and 69 / 12 - 5 is 0, giving "A0".
    for (int i = 0; i < noteNameCount; ++i)
        names[(size_t) i] = juce::String (pitchClasses[i % 12]) + juce::String (i / 12 - 5);
    return names;
}
} // namespace

// Filled during static initialisation by the function above, so a static object in another source
// file must not count on it while being constructed itself.
const std::array<juce::String, noteNameCount> noteNameLookupTable = makeNoteNames();

// Names a key so that key 60 carries the octave number passed in. The table calls entry 60 "C0",
// and each octave of middleCOctave shifts the lookup by twelve entries: key 60 with 3 reads entry
// 96, which is "C3", and key 69 with 4 reads entry 117, which is "A4".
juce::String noteNameForKey (int key, int middleCOctave)
{
    // The shift can leave the table at either end; key 59 with middleCOctave -5 gives -1, one
    // below "C-5".
    const int entry = key + 12 * middleCOctave;
    // Tested while the entry is still signed, since the cast below would turn a negative value
    // into a very large index. Out-of-range input yields an empty string, which callers must be
    // ready to display.
    if (entry < 0 || entry >= noteNameCount)
        return {};
    return noteNameLookupTable[(size_t) entry];
}
