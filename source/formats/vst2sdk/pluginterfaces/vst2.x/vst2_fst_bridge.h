#pragma once

// fst declares VstSpeakerArrangement with a flexible speakers[] array, but JUCE's
// VstSpeakerConfigurationHolder allocates sizeof(VstSpeakerArrangement) plus room
// for the channels beyond the first eight, i.e. it relies on the classic fixed
// eight-entry layout. With the flexible array the holder under-allocates and the
// first speaker-arrangement call corrupts the heap. Hide fst's declaration and
// declare the classic layout (904 bytes) in its place.
//
// fst's VstPinProperties likewise ends at the short label (80 bytes), where the
// classic layout keeps 48 reserved bytes (128). JUCE's VST2 wrapper copies a
// pin's label and short label with one byte more than each field holds: the
// zero after a short label of eight characters or more lands in the next
// byte, the first reserved one in the classic layout, past the end of the
// structure in fst's (a host built on fst, as the test host is, has its stack
// written). Declare the classic layout in its place too.
#ifndef FST2VST
 #define FST2VST 1
#endif

#define VstSpeakerArrangement KivFstFlexibleSpeakerArrangement
#define VstPinProperties KivFstShortPinProperties
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "unexpected VstSpeakerProperties layout");
static_assert (sizeof (VstPinProperties) == 128, "unexpected VstPinProperties layout");
static_assert (sizeof (VstSpeakerArrangement) == 904, "unexpected VstSpeakerArrangement layout");
