/*
 * Derives a window's fades, at most half its length, and its triangle-to-Hann blend: type 0.75
 * gives a shape of 0.5, half of each.
 */
#include "engine/KivGrainWindowLinear.h"

void KivGrainWindowLinear::set (int u, float windowType, int startCount)
{
    const float f = windowType < 0.0f ? 0.0f : (windowType > 1.0f ? 1.0f : windowType);
    count = startCount;
    finished = false;
    end = u;
    length = u;
    const int fade = (int) ((float) u * f);
    fadeLength = u / 2 < fade ? u / 2 : fade;
    period = u;
    const float s = 2.0f - 2.0f * f;
    shape = s < 1.0f ? s : 1.0f;
}
