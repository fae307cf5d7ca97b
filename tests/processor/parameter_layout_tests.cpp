#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "processor/KivCore.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTexts.h"
#include "processor/Params.h"

namespace
{
enum class R
{
    twoDecimals,
    frameworkDefault,
    percent,
    bipolarPercent,
    bipolar,
    semitone,
    gainDecibel,
    cutoffFrequency,
    lfoRate,
    delayTime,
    sampleDelay,
    eqFrequency,
    eqGain,
    highPassFrequency,
    bits,
    sampleRate,
    pitchBendRange,
    matrixAmount
};

enum class F
{
    plain,          // automatable, not meta
    meta,           // automatable, meta
    metaHidden,     // meta, not automatable
    notAutomatable, // not meta, not automatable
};

struct Row
{
    const char* identifier;
    const char* name;
    float maximum;
    float defaultValue;
    R rule;
    int ruleArgument; // LFO number or matrix slot
    F flags;
};

// The host layout, row by row: identifier, display name, maximum, default (in
// the parameter's own units), text rule and flags.
const Row hostLayout[] = {
    { "modulation", "modulation", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 0
    { "volume", "Main Volume", 1.0f, 0.5f, R::gainDecibel, 0, F::plain }, // 1
    { "portamentomode", "Portamento Mode", 2.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 2
    { "portamentointensity", "Portamento Intensity", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 3
    { "numvoices", "Number Of Voices", 11.0f, 4.0f, R::twoDecimals, 0, F::plain }, // 4
    { "polymode", "Poly Mode", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 5
    { "panic", "Panic", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 6
    { "filtercutoff", "Cutoff", 1.0f, 1.0f, R::cutoffFrequency, 0, F::plain }, // 7
    { "filterresonance", "Resonance", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 8
    { "filtermode", "FilterMode", 12.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 9
    { "filterkeyboardvalue", "FilterKeyboard", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 10
    { "filterenvelope", "FilterEnvelope", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 11
    { "filterlayera", "FilterLayer A", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 12
    { "filterlayerb", "FilterLayer B", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 13
    { "filterlayerc", "FilterLayer C", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 14
    { "filterlayerd", "FilterLayer D", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 15
    { "lfophase1", "Lfo Phase 1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 16
    { "lfophase2", "Lfo Phase 2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 17
    { "lfophase3", "Lfo Phase 3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 18
    { "globalvelocity", "Global Velocity", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 19
    { "portamentotime", "Portamento Time", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 20
    { "paramReserved24", "-", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 21
    { "paramReserved34", "-", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 22
    { "paramReserved44", "-", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 23
    { "samplejitter", "Sample Jitter", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 24
    { "lforate1", "Rate Lfo1", 1.0f, 0.3f, R::lfoRate, 1, F::plain }, // 25
    { "lfowaveform1", "Waveform Lfo1", 5.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 26
    { "lfotrigger1", "Trigger Lfo1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 27
    { "lfosync1", "Sync Lfo1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 28
    { "lforate2", "Rate Lfo2", 1.0f, 0.3f, R::lfoRate, 2, F::plain }, // 29
    { "lfowaveform2", "Waveform Lfo2", 5.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 30
    { "lfotrigger2", "Trigger Lfo2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 31
    { "lfosync2", "Sync Lfo2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 32
    { "lforate3", "Rate Lfo3", 1.0f, 0.3f, R::lfoRate, 3, F::plain }, // 33
    { "lfowaveform3", "Waveform Lfo3", 5.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 34
    { "lfotrigger3", "Trigger Lfo3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 35
    { "lfosync3", "Sync Lfo3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 36
    { "adsrampattack", "A Env1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 37
    { "adsramphold", "H Env1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 38
    { "adsrampdecay", "D Env1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 39
    { "adsrampsustain", "S Env1", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 40
    { "adsramprelease", "R Env1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 41
    { "adsrvcfattack", "A Env2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 42
    { "adsrvcfhold", "H Env2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 43
    { "adsrvcfdecay", "D Env2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 44
    { "adsrvcfsustain", "S Env2", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 45
    { "adsrvcfrelease", "R Env2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 46
    { "adsrmodattack", "A Env3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 47
    { "adsrmodhold", "H Env3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 48
    { "adsrmoddecay", "D Env3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 49
    { "adsrmodsustain", "S Env3", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 50
    { "adsrmodrelease", "R Env3", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 51
    { "samplebits", "Bits", 1.0f, 1.0f, R::bits, 0, F::plain }, // 52
    { "samplesamplerate", "SampleRate", 1.0f, 1.0f, R::sampleRate, 0, F::plain }, // 53
    { "samplefilteroff", "Filter Off", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 54
    { "samplehiss", "Hiss", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 55
    { "samplesaturation", "Saturation", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 56
    { "sampledacvolume", "Dac Volume", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 57
    { "sampleresamplermode", "Dac Mode", 5.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 58
    { "sampleenableda", "Enabled Layer A", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 59
    { "samplestretchfollowa", "Not Used A", 2.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 60
    { "layertransposea", "Transpose A", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 61
    { "samplevolumea", "Volume A", 1.0f, 0.5f, R::gainDecibel, 0, F::plain }, // 62
    { "samplepana", "Pan A", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 63
    { "samplestretcha", "Sample Stretch A", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 64
    { "adsrampcrush", "Adsr Amp Digital", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 65
    { "adsrvcfcrush", "Adsr Vcf Digital", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 66
    { "adsrmodcrush", "Adsr Mod Digital", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 67
    { "oneshot", "Adsr Amp One Shot", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 68
    { "lowPassa", "Filter A", 1.0f, 0.0f, R::cutoffFrequency, 0, F::plain }, // 69
    { "highPassa", "High Pass A", 1.0f, 0.0f, R::cutoffFrequency, 0, F::plain }, // 70
    { "sampletunea", "Tune A", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 71
    { "samplefinetunea", "Fine Tune A", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 72
    { "samplestarta", "Sample Start A", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 73
    { "sampleenda", "Sample End A", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 74
    { "samplestretchsizea", "Stretch Size A", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 75
    { "sampleloopstarta", "Loop Start A", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 76
    { "sampleloopenda", "Loop End A", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 77
    { "sampleloopfadea", "Fade A", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 78
    { "sampledelaya", "Delay A", 1.0f, 0.0f, R::sampleDelay, 0, F::plain }, // 79
    { "sampleenabledb", "Enabled Layer B", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 80
    { "samplestretchfollowb", "Not used B", 2.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 81
    { "layertransposeb", "Transpose B", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 82
    { "samplevolumeb", "Volume B", 1.0f, 0.5f, R::gainDecibel, 0, F::plain }, // 83
    { "samplepanb", "Pan B", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 84
    { "samplestretchb", "Sample Stretch B", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 85
    { "lfounipolar1", "Lfo 1 Unipolar", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 86
    { "lfounipolar2", "Lfo 2 Unipolar", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 87
    { "lfounipolar3", "Lfo 3 Unipolar", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 88
    { "reserved0b", "-", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 89
    { "lowPassb", "Filter B", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 90
    { "highPassb", "High Pass B", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 91
    { "sampletuneb", "Tune B", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 92
    { "samplefinetuneb", "Fine Tune B", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 93
    { "samplestartb", "Sample Start B", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 94
    { "sampleendb", "Sample End B", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 95
    { "samplestretchsizeb", "Stretch Size B", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 96
    { "sampleloopstartb", "Loop Start B", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 97
    { "sampleloopendb", "Loop End B", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 98
    { "sampleloopfadeb", "Fade B", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 99
    { "sampledelayb", "Delay B", 1.0f, 0.0f, R::sampleDelay, 0, F::plain }, // 100
    { "sampleenabledc", "Enabled Layer C", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 101
    { "samplestretchfollowc", "Not used C", 2.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 102
    { "layertransposec", "Transpose C", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 103
    { "samplevolumec", "Volume C", 1.0f, 0.5f, R::gainDecibel, 0, F::plain }, // 104
    { "samplepanc", "Pan C", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 105
    { "samplestretchc", "Sample Stretch C", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 106
    { "resonancea", "Resonance A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 107
    { "resonanceb", "Resonance B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 108
    { "resonancec", "Resonance C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 109
    { "resonanced", "Resonance D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 110
    { "lowPassc", "Filter C", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 111
    { "highPassc", "High Pass C", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 112
    { "sampletunec", "Tune C", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 113
    { "samplefinetunec", "Fine Tune C", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 114
    { "samplestartc", "Sample Start C", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 115
    { "sampleendc", "Sample End C", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 116
    { "samplestretchsizec", "Stretch Size C", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 117
    { "sampleloopstartc", "Loop Start C", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 118
    { "sampleloopendc", "Loop End C", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 119
    { "sampleloopfadec", "Fade C", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 120
    { "sampledelayc", "Delay C", 1.0f, 0.0f, R::sampleDelay, 0, F::plain }, // 121
    { "sampleenabledd", "Enabled Layer D", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 122
    { "samplestretchfollowd", "Not used D", 2.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 123
    { "layertransposed", "Transpose D", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 124
    { "samplevolumed", "Volume D", 1.0f, 0.5f, R::gainDecibel, 0, F::plain }, // 125
    { "samplepand", "Pan D", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 126
    { "samplestretchd", "Sample Stretch D", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 127
    { "filtermodea", "Filter Mode A", 5.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 128
    { "filtermodeb", "Filter Mode B", 5.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 129
    { "filtermodec", "Filter Mode C", 5.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 130
    { "filtermoded", "Filter Mode D", 5.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 131
    { "lowPassd", "Filter D", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 132
    { "highPassd", "High Pass D", 1.0f, 0.0f, R::cutoffFrequency, 0, F::metaHidden }, // 133
    { "sampletuned", "Tune D", 1.0f, 0.5f, R::semitone, 0, F::plain }, // 134
    { "samplefinetuned", "Fine Tune D", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 135
    { "samplestartd", "Sample Start D", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 136
    { "sampleendd", "Sample End D", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 137
    { "samplestretchsized", "Stretch Size D", 1.0f, 0.5f, R::bipolarPercent, 0, F::plain }, // 138
    { "sampleloopstartd", "Loop Start D", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 139
    { "sampleloopendd", "Loop End D", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 140
    { "sampleloopfaded", "Fade D", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 141
    { "sampledelayd", "Delay D", 1.0f, 0.0f, R::sampleDelay, 0, F::plain }, // 142
    { "effecteq1enabled", "Eq On", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 143
    { "effecteq1freq", "Eq Freq", 1.0f, 0.5f, R::eqFrequency, 0, F::plain }, // 144
    { "effecteq1amount", "Eq Amount", 1.0f, 0.5f, R::eqGain, 0, F::plain }, // 145
    { "effecteq1q", "Eq Q", 1.0f, 0.5f, R::twoDecimals, 0, F::plain }, // 146
    { "effectreverbon", "Reverb On", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 147
    { "effectreverbamount", "Reverb Amount", 1.0f, 0.5f, R::percent, 0, F::plain }, // 148
    { "effectreverbdelay", "Reverb Delay", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 149
    { "effectreverbsize", "Reverb Size", 1.0f, 0.5f, R::twoDecimals, 0, F::plain }, // 150
    { "effectreverblow", "Reverb Low", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 151
    { "effectreverbhigh", "Reverb High", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 152
    { "effectdelayon", "Delay On", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 153
    { "effectdelaysync", "Delay Sync", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 154
    { "effectdelayamount", "Delay Amount", 1.0f, 0.5f, R::percent, 0, F::plain }, // 155
    { "effectdelaytime", "Delay Time", 1.0f, 0.5f, R::delayTime, 0, F::meta }, // 156
    { "effectdelaytimespread", "Delay Time Spread", 1.0f, 0.5f, R::twoDecimals, 0, F::plain }, // 157
    { "effectdelayspread", "Delay Spread", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 158
    { "effectdelaydepth", "Delay Depth", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 159
    { "effectdelayrate", "Delay Rate", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 160
    { "effectdelayfeedback", "Delay Feedback", 1.0f, 0.5f, R::twoDecimals, 0, F::plain }, // 161
    { "effectdelaylow", "Delay Low", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 162
    { "effectdelayhigh", "Delay High", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 163
    { "mastertune", "Master Tune", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 164
    { "sampleasymemuii", "Bias", 1.0f, 1.0f, R::twoDecimals, 0, F::plain }, // 165
    { "parammodmatrix0", "P1", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 166
    { "parammodmatrix1", "P2", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 167
    { "parammodmatrix2", "P3", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 168
    { "parammodmatrix3", "P4", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 169
    { "mod_amount_index_start", "Matrix 0", 1.0f, 0.5f, R::matrixAmount, 0, F::plain }, // 170
    { "mod_amount_index_start_1", "Matrix 1", 1.0f, 0.5f, R::matrixAmount, 1, F::plain }, // 171
    { "mod_amount_index_start_2", "Matrix 2", 1.0f, 0.5f, R::matrixAmount, 2, F::plain }, // 172
    { "mod_amount_index_start_3", "Matrix 3", 1.0f, 0.5f, R::matrixAmount, 3, F::plain }, // 173
    { "mod_amount_index_start_4", "Matrix 4", 1.0f, 0.5f, R::matrixAmount, 4, F::plain }, // 174
    { "mod_amount_index_start_5", "Matrix 5", 1.0f, 0.5f, R::matrixAmount, 5, F::plain }, // 175
    { "mod_amount_index_start_6", "Matrix 6", 1.0f, 0.5f, R::matrixAmount, 6, F::plain }, // 176
    { "mod_amount_index_start_7", "Matrix 7", 1.0f, 0.5f, R::matrixAmount, 7, F::plain }, // 177
    { "mod_amount_index_start_8", "Matrix 8", 1.0f, 0.5f, R::matrixAmount, 8, F::plain }, // 178
    { "mod_amount_index_start_9", "Matrix 9", 1.0f, 0.5f, R::matrixAmount, 9, F::plain }, // 179
    { "sampleadcq", "ADC Q", 1.0f, 1.0f, R::percent, 0, F::plain }, // 180
    { "sampledacq", "DAC Q", 1.0f, 1.0f, R::percent, 0, F::plain }, // 181
    { "velocitycurve", "Velocity Curve", 1.0f, 0.5f, R::bipolar, 0, F::plain }, // 182
    { "effecteqhp", "Effect HP", 1.0f, 0.0f, R::highPassFrequency, 0, F::plain }, // 183
    { "chorusenabled", "Chorus On", 1.0f, 0.0f, R::frameworkDefault, 0, F::plain }, // 184
    { "chorusone", "Chorus I", 1.0f, 0.0f, R::frameworkDefault, 0, F::plain }, // 185
    { "chorustwo", "Chorus II", 1.0f, 0.0f, R::frameworkDefault, 0, F::plain }, // 186
    { "globalpitchbendrange", "Global Pitch Bend Range", 1.0f, 0.0f, R::pitchBendRange, 0, F::plain }, // 187
    { "includewaveinpreset", "Embed Wave In Preset", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 188
    { "presetup", "Next Preset", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 189
    { "presetdown", "Prev Preset", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 190
    { "RR2", "Reserved", 1.0f, 0.5f, R::bipolarPercent, 0, F::metaHidden }, // 191
    { "RR3", "Reserved", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 192
    { "mpeEnabled", "MPE enabled", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 193
    { "samplestartui", "Start", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 194
    { "sampleendui", "End", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 195
    { "sampleloopstartui", "Start", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 196
    { "sampleloopendui", "End", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 197
    { "grainpositionspreada", "Grain Rnd Pos A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 198
    { "grainpositionspreadb", "Grain Rnd Pos B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 199
    { "grainpositionspreadc", "Grain Rnd Pos C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 200
    { "grainpositionspreadd", "Grain Rnd Pos D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 201
    { "grainpitchspreada", "Grain Rnd Pitch A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 202
    { "grainpitchspreadb", "Grain Rnd Pitch B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 203
    { "grainpitchspreadc", "Grain Rnd Pitch C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 204
    { "grainpitchspreadd", "Grain Rnd Pitch D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 205
    { "graindensitya", "Grain Density A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 206
    { "graindensityb", "Grain Density B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 207
    { "graindensityc", "Grain Density C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 208
    { "graindensityd", "Grain Density D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 209
    { "grainstereospreada", "Grain Rnd Pan A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 210
    { "grainstereospreadb", "Grain Rnd Pan B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 211
    { "grainstereospreadc", "Grain Rnd Pan C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 212
    { "grainstereospreadd", "Grain Rnd Pan D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 213
    { "grainwindowtypea", "Grain Window A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 214
    { "grainwindowtypeb", "Grain Window B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 215
    { "grainwindowtypec", "Grain Window C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 216
    { "grainwindowtyped", "Grain Window D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 217
    { "graindirectiona", "Grain Direction A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 218
    { "graindirectionb", "Grain Direction B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 219
    { "graindirectionc", "Grain Direction C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 220
    { "graindirectiond", "Grain Direction D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 221
    { "grainrandomoctavea", "Grain Rnd Oct A", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 222
    { "grainrandomoctaveb", "Grain Rnd Oct B", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 223
    { "grainrandomoctavec", "Grain Rnd Oct C", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 224
    { "grainrandomoctaved", "Grain Rnd Oct D", 1.0f, 0.0f, R::twoDecimals, 0, F::metaHidden }, // 225
    { "midilearn", "Midi Learn", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 226
    { "midilearndelete", "Midi Learn Delete", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 227
    { "midilearnlock", "Lock Midi CC's", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 228
    { "filterlock", "Filter Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 229
    { "masterlock", "Master Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 230
    { "matrixlock", "Matrix Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 231
    { "daclock", "DAC Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 232
    { "eqlock", "EQ Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 233
    { "delaylock", "Delay Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 234
    { "reverblock", "Reverb Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 235
    { "choruslock", "Chorus Lock", 1.0f, 0.0f, R::twoDecimals, 0, F::plain }, // 236
    { "modulationsamplestretcha", "Stretch A", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 237
    { "modulationsamplestretchb", "Stretch B", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 238
    { "modulationsamplestretchc", "Stretch C", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 239
    { "modulationsamplestretchd", "Stretch D", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 240
    { "modulationsamplestretchsizea", "Stretch Size A", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 241
    { "modulationsamplestretchsizeb", "Stretch Size B", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 242
    { "modulationsamplestretchsizec", "Stretch Size C", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 243
    { "modulationsamplestretchsized", "Stretch Size D", 1.0f, 0.0f, R::twoDecimals, 0, F::notAutomatable }, // 244
    { "mtsenabled", "MTS Microtuning Active", 1.0f, 0.0f, R::twoDecimals, 0, F::meta }, // 245
};

ValueToTextFunction ruleFunction (Params& params, R rule, int argument)
{
    switch (rule)
    {
        case R::twoDecimals: return twoDecimalsText;
        case R::frameworkDefault: return [] (float v, int) { return juce::String (v, 7); };
        case R::percent: return percentText;
        case R::bipolarPercent: return bipolarPercentText;
        case R::bipolar: return bipolarText;
        case R::semitone: return semitoneText;
        case R::gainDecibel: return gainDecibelText;
        case R::cutoffFrequency: return cutoffFrequencyText;
        case R::lfoRate: return lfoRateText (&params, argument);
        case R::delayTime: return delayTimeText (&params);
        case R::sampleDelay: return sampleDelayText;
        case R::eqFrequency: return eqFrequencyText;
        case R::eqGain: return eqGainText;
        case R::highPassFrequency: return highPassFrequencyText;
        case R::bits: return bitsText;
        case R::sampleRate: return sampleRateText;
        case R::pitchBendRange: return pitchBendRangeText;
        case R::matrixAmount: return matrixAmountText (&params, argument);
    }
    return {};
}

class ParameterLayoutTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { core.reset (dynamic_cast<KivCore*> (createPluginFilter())); }
    static void TearDownTestSuite() { core.reset(); }

    static std::unique_ptr<KivCore> core;
};

std::unique_ptr<KivCore> ParameterLayoutTest::core;
} // namespace

TEST_F (ParameterLayoutTest, HostParametersFollowTheLayoutRowByRow)
{
    ASSERT_NE (core, nullptr);
    auto& params = *core->getParams();
    const auto& parameters = core->getParameters();
    ASSERT_EQ (parameters.size(), 246);
    ASSERT_EQ (std::size (hostLayout), (size_t) 246);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const Row& row = hostLayout[i];
        SCOPED_TRACE (juce::String (i) + " " + row.identifier);

        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        const juce::AudioProcessorParameter& asHostSeesIt = *parameter;

        EXPECT_EQ (parameter->getParameterID(), row.identifier);
        EXPECT_EQ (parameter->getName (1000), row.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FALSE (parameter->isOrientationInverted());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        EXPECT_FLOAT_EQ (asHostSeesIt.getDefaultValue(), row.defaultValue / row.maximum);

        const bool meta = row.flags == F::meta || row.flags == F::metaHidden;
        const bool automatable = row.flags == F::plain || row.flags == F::meta;
        EXPECT_EQ (parameter->isMetaParameter(), meta);
        EXPECT_EQ (parameter->isAutomatable(), automatable);

        // The index map key is the host index.
        EXPECT_EQ (params.getIndex (row.identifier), i);
        EXPECT_EQ (params.getParameterByIndex (i), parameter);
        EXPECT_EQ (params.getParameter (row.identifier), parameter);

        // 0.37 of the range tells every rule apart from every other one.
        const float probe = parameter->convertFrom0to1 (0.37f);
        const auto expected = ruleFunction (params, row.rule, row.ruleArgument) (probe, 1000);
        EXPECT_EQ (asHostSeesIt.getText (0.37f, 1000), expected);
    }
}

TEST_F (ParameterLayoutTest, TheWheelsLiveOnlyInTheNoHostTree)
{
    auto& params = *core->getParams();

    struct Wheel
    {
        const juce::String& identifier;
        const char* name;
        float defaultValue;
        int index;
        juce::String textAtDefault;
    };

    const Wheel wheels[] = { { ParameterIds::pitchwheel, "pitch wheel", 0.5f, 246, "0.00 %" },
                             { ParameterIds::modulationwheel, "modulation wheel", 0.0f, 247, "0.00" } };

    for (const auto& wheel : wheels)
    {
        SCOPED_TRACE (wheel.identifier);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (params.getParameter (wheel.identifier));
        ASSERT_NE (parameter, nullptr);
        const juce::AudioProcessorParameter& asHostSeesIt = *parameter;

        EXPECT_EQ (params.getIndex (wheel.identifier), wheel.index);
        EXPECT_EQ (params.getParameterByIndex (wheel.index), parameter);
        EXPECT_EQ (parameter->getName (100), wheel.name);
        EXPECT_EQ (parameter->getNormalisableRange().end, 1.0f);
        EXPECT_FLOAT_EQ (asHostSeesIt.getDefaultValue(), wheel.defaultValue);
        EXPECT_TRUE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isAutomatable());
        EXPECT_EQ (asHostSeesIt.getText (asHostSeesIt.getDefaultValue(), 100), wheel.textAtDefault);

        EXPECT_FALSE (core->getParameters().contains (parameter));
        EXPECT_EQ (params.getHostTree().getParameter (wheel.identifier), nullptr);
        EXPECT_EQ (params.getNoHostTree().getParameter (wheel.identifier), parameter);
    }

    EXPECT_EQ (params.getNoHostTree().getParameter (ParameterIds::pitchwheel)->getParameterIndex(), 0);
    EXPECT_EQ (params.getNoHostTree().getParameter (ParameterIds::modulationwheel)->getParameterIndex(), 1);

    // The placeholders stand in the wheels' old places; unknown identifiers find nothing.
    EXPECT_EQ (params.getParameter ("RR2"), core->getParameters()[191]);
    EXPECT_EQ (params.getParameter ("RR3"), core->getParameters()[192]);
    EXPECT_EQ (params.getParameter ("grainpositionspread"), nullptr);
    EXPECT_EQ (params.getParameter ("Volume"), nullptr);
    EXPECT_EQ (params.getIndex ("nothing"), -1);
}

// The host order is the identifier table with a few identifiers moved; rebuilding
// it from ParameterIds catches a row that went missing or slipped out of place.
TEST_F (ParameterLayoutTest, HostOrderIsTheIdentifierTableWithItsMoves)
{
    namespace id = ParameterIds;
    const auto& all = id::all;
    const auto position = [&] (const juce::String& identifier) {
        for (size_t i = 0; i < all.size(); ++i)
            if (*all[i] == identifier)
                return (int) i;
        return -1;
    };
    const auto appendRange = [&] (std::vector<juce::String>& order, const juce::String& first, const juce::String& last) {
        for (int i = position (first); i <= position (last); ++i)
            order.push_back (*all[(size_t) i]);
    };

    std::vector<juce::String> expected;
    appendRange (expected, id::modulation, id::sampleresamplermode);

    // The layer blocks without their filter modes, which follow layer D's stretch.
    for (int i = position (id::sampleenableda); i <= position (id::sampledelayd); ++i)
    {
        const auto& identifier = *all[(size_t) i];
        if (identifier.startsWith ("filtermode"))
            continue;
        expected.push_back (identifier);
        if (identifier == id::samplestretchd)
            for (int layer = 0; layer < 4; ++layer)
                expected.push_back (layerIdentifier ("filtermode", layer));
    }

    appendRange (expected, id::effecteq1enabled, id::mod_amount_index_start_9);
    expected.push_back (id::sampleadcq);
    expected.push_back (id::sampledacq);
    appendRange (expected, id::velocitycurve, id::globalpitchbendrange);
    appendRange (expected, id::includewaveinpreset, id::presetdown);
    expected.push_back ("RR2");
    expected.push_back ("RR3");
    expected.push_back (id::mpeEnabled);
    appendRange (expected, id::samplestartui, id::sampleloopendui);
    for (int i = position (id::grainpositionspread); i <= position (id::grainrandomoctave); ++i)
        for (int layer = 0; layer < 4; ++layer)
            expected.push_back (layerIdentifier (*all[(size_t) i], layer));
    appendRange (expected, id::midilearn, id::midilearnlock);
    appendRange (expected, id::filterlock, id::modulationsamplestretchsized);
    expected.push_back (id::mtsenabled);

    const auto& parameters = core->getParameters();
    ASSERT_EQ (expected.size(), (size_t) parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat&> (*parameters[i]).getParameterID(), expected[(size_t) i])
            << "host index " << i;
}

TEST (ParameterIdentifiers, TableHasItsFixedPositions)
{
    namespace id = ParameterIds;
    ASSERT_EQ (id::all.size(), (size_t) 225);

    const std::map<int, juce::String> positions = {
        { 0, "modulation" },        { 21, "paramReserved24" },  { 23, "paramReserved44" },
        { 58, "sampleresamplermode" }, { 59, "sampleadcq" },    { 60, "sampledacq" },
        { 61, "sampleenableda" },   { 66, "samplestretcha" },   { 67, "adsrampcrush" },
        { 70, "oneshot" },          { 71, "lowPassa" },         { 73, "filtermodea" },
        { 82, "sampledelaya" },     { 89, "lfounipolar1" },     { 92, "reserved0b" },
        { 111, "resonancea" },      { 114, "resonanced" },      { 126, "sampledelayc" },
        { 127, "sampleenabledd" },  { 133, "lowPassd" },        { 144, "sampledelayd" },
        { 145, "effecteq1enabled" }, { 166, "mastertune" },     { 168, "parammodmatrix0" },
        { 172, "mod_amount_index_start" }, { 181, "mod_amount_index_start_9" },
        { 185, "pitchwheel" },      { 186, "modulationwheel" }, { 187, "mpeEnabled" },
        { 198, "grainpositionspread" }, { 204, "grainrandomoctave" }, { 208, "mtsenabled" },
        { 209, "filterlock" },      { 216, "choruslock" },      { 224, "modulationsamplestretchsized" },
    };
    for (const auto& [position, text] : positions)
        EXPECT_EQ (*id::all[(size_t) position], text) << "position " << position;

    // No identifier occurs twice.
    std::map<juce::String, int> seen;
    for (auto* identifier : id::all)
        EXPECT_EQ (seen[*identifier]++, 0) << identifier->toStdString();

    // The per-layer blocks: 18 identifiers per layer, plus the three inserted runs of four.
    for (int layer = 0; layer < 4; ++layer)
    {
        const int start = 61 + 22 * layer;
        EXPECT_EQ (*id::all[(size_t) start], layerIdentifier ("sampleenabled", layer));
        EXPECT_EQ (*id::all[(size_t) (start + (layer < 3 ? 21 : 17))], layerIdentifier ("sampledelay", layer));
    }
}

TEST (ParameterIdentifiers, LayerMovesAndNoteNames)
{
    EXPECT_EQ (moveToLayer (ParameterIds::samplevolumea, 2), "samplevolumec");
    EXPECT_EQ (moveToLayer (ParameterIds::resonancea, 1), "resonanceb");
    EXPECT_EQ (moveToLayer (ParameterIds::lowPassd, 0), "lowPassa");

    ASSERT_EQ (noteNameLookupTable.size(), (size_t) 204);
    EXPECT_EQ (noteNameLookupTable.front(), "C-5");
    EXPECT_EQ (noteNameLookupTable[36], "C-2");
    EXPECT_EQ (noteNameLookupTable[96], "C3");
    EXPECT_EQ (noteNameLookupTable.back(), "B11");

    EXPECT_EQ (noteNameForKey (0, 3), "C-2");
    EXPECT_EQ (noteNameForKey (60, 3), "C3");
    EXPECT_EQ (noteNameForKey (127, 3), "G8");
    EXPECT_EQ (noteNameForKey (127, 5), "G10");
    EXPECT_EQ (noteNameForKey (0, 2), "C-3");
}
