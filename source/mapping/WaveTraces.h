#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** The waveform traces that the mapping editor's waveform and the layer wave
    area draw: per pixel column two values (the two channels, or the peaks of
    a stretch of interleaved data), shaped by the zone's attack and release
    ramps, gathered into a full-width trace, a start-to-end region trace and a
    loop trace per channel. Nothing here knows a component or a zone: callers
    read the zone under the store lock and hand in plain data and columns.

    Values that are not finite count as silence, and every point is kept a few
    heights inside the picture, so that broken data never reaches the
    rasteriser as an enormous coordinate.

    Thread contract: any thread (pure functions on the caller's data).
*/
namespace WaveTraces
{
/** Decoded sample data: two interleaved floats per frame, first channel first. */
struct Samples
{
    const float* interleaved = nullptr;
    int frames = 0;
};

/** One column's two values and the frame it stands for. */
struct Column
{
    float a = 0.0f;
    float b = 0.0f;
    int frame = 0;
};

/** The largest |d[i]| (a) and |d[i + 1]| (b) for i from 2n to 2n + count - 1,
    only where i + 1 < 2F: both channels mixed, as the editor's peak view
    shows them; 0 where no value is in reach. */
Column peakOfInterleaved (const Samples& samples, int n, int count);

/** The two channel values of frame n, n limited to the data. */
Column frameValues (const Samples& samples, int n);

/** The attack and release ramps' gain at frame n of a zone from start to end
    (fractions of its length): rising over the first attack part, falling over
    the last release part, 1 elsewhere and when both are 0. */
float envelopeFactor (int n, int start, int end, float attack, float release);

/** Where the traces of one picture go. Region and loop traces take the
    columns strictly between their two bounds (the loop's in either order). */
struct Layout
{
    int width = 0;
    int height = 0;
    float amplitude = 0.0f; // pixels per unit of sample value
    int regionLeft = 0, regionRight = 0;
    bool loop = false;
    int loopStartColumn = 0, loopEndColumn = 0; // the loop traces start at the loop start column
    // The envelope's zone points.
    int start = 0, end = 0;
    float attack = 0.0f, release = 0.0f;
};

struct Set
{
    juce::Path fullA, fullB, regionA, regionB, loopA, loopB;
};

/** Builds the six traces in one pass over the columns 0 .. width - 1; column
    gives each column's values (its frame drives the envelope). */
Set build (const Layout& layout, const std::function<Column (int column)>& column);

/** The mapping editor's column rule: column j stands at frame position
    s + j * framesPerPixel, n = int (position + 0.5); from 20 frames per pixel
    on the peak of up to 40 interleaved values, else frame n's two values. */
Column editorColumn (const Samples& samples, int visibleStart, float framesPerPixel, int column);
constexpr float peakModeFramesPerPixel = 20.0f;
constexpr int maximumPeakValues = 40;

/** How a closed trace is painted. */
enum class Style
{
    mirroredFill, // peaks: the trace and its mirror image about the centre line, both filled
    strokedTint,  // the mapping editor's detail: stroked 1 px, then filled at alpha 0x1a
    filled        // filled as it is
};

/** Closes the trace back to the centre line at endX and paints it in the style. */
void draw (juce::Graphics& g, const juce::Path& trace, float endX, int height, juce::Colour colour, Style style);

/** The colour made brighter by amount, first darkened by 1 - amount when its
    brightness (largest of R, G, B over 255) plus amount would pass 1: the
    loop band's tint, visible on light schemes too. */
juce::Colour brightened (juce::Colour colour, float amount);

/** The loop cross-fade's two triangles, each from its loop x at the top down
    to the centre line, reaching offset pixels back from it (the left one at
    left - leftOffset, the right one at right - rightOffset). */
void fillCrossFadeTriangles (juce::Graphics& g, float left, float leftOffset, float right, float rightOffset, float top,
                             int centre);
} // namespace WaveTraces
