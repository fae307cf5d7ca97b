#pragma once
// JUCE's VST2 wrapper includes this path; the declarations come from Debian's
// free fst headers, with one struct replaced (see vst2_fst_bridge.h).
#include "vst2_fst_bridge.h"
