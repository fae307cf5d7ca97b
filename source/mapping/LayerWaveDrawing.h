#pragma once

#include <juce_graphics/juce_graphics.h>

class MappedSample;

/** The arithmetic of drawing a whole zone's sample into a strip of pixel
    columns, as the layer's wave area does: the pixel of a frame, the two
    channel values shown in a column (one frame in detail, the peaks of a few
    frames when many frames share a column) and the attack/release envelope
    that shapes them. Kept apart from the component so other waveform views
    can share it.

    Thread contract: any thread; the caller keeps the zone and its data alive
    (the zone store's lock).
*/
namespace LayerWaveDrawing
{
/** Frames per pixel below which every column shows one frame. */
constexpr double detailLimit = 50.0;

/** x of a frame over the whole sample of F frames in a strip width pixels
    wide; a one-frame sample divides by 1, never by 0. */
double pixelOfFrame (double frame, int frames, int width);

/** The values of column i (A first channel, B second), in detail mode the
    frame's values, in peak mode the largest magnitudes of every second frame
    of the column's first few (at most 10). framesPerPixel = F / width. */
struct Column
{
    int frame = 0;
    float a = 0.0f, b = 0.0f;
};
Column columnValues (const MappedSample& zone, int column, double framesPerPixel);

/** The attack and release ramp over the zone's start-end region at frame n (1 outside the ramps). */
float envelopeFactor (const MappedSample& zone, int frame);
} // namespace LayerWaveDrawing
