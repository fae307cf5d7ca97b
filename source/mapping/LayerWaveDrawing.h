#pragma once

#include "mapping/WaveTraces.h"

class MappedSample;

/** How a layer's wave area lays a zone's whole sample over its width: the
    pixel of a frame and the two values each column shows (one frame in
    detail, the peaks of a few frames when many frames share a column). The
    traces themselves, the envelope and the cross-fade are the shared
    WaveTraces of the mapping editor's waveform.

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

/** The zone's decoded data as the traces read it (empty without data). */
WaveTraces::Samples samplesOf (const MappedSample& zone);

/** The values of column i (a first channel, b second): in detail mode frame
    n's values (0 for column 0 and past the data), in peak mode the largest
    magnitudes over every second frame of the column's first few (at most
    ten). n = R / 2 with R = int (2 i framesPerPixel + 0.5) made even.
    Values that are not finite count as silence. */
WaveTraces::Column columnValues (const WaveTraces::Samples& samples, int column, double framesPerPixel);
} // namespace LayerWaveDrawing
