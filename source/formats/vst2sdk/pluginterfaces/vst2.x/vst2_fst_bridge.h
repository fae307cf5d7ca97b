#pragma once

// fst declares VstSpeakerArrangement with a flexible speakers[] array, but JUCE's
// VstSpeakerConfigurationHolder allocates sizeof(VstSpeakerArrangement) plus room
// for the channels beyond the first eight, i.e. it relies on the classic fixed
// eight-entry layout. With the flexible array the holder under-allocates and the
// first speaker-arrangement call corrupts the heap. Hide fst's declaration and
// declare the classic layout (904 bytes) in its place.
#ifndef FST2VST
 #define FST2VST 1
#endif

#define VstSpeakerArrangement KivFstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "unexpected VstSpeakerProperties layout");
static_assert (sizeof (VstSpeakerArrangement) == 904, "unexpected VstSpeakerArrangement layout");
