/*
 * Draws the whole-sample strip and owns the range of frames shown by the waveform editor. Zooms,
 * scrolls, jumps and strip drags each compute a proposed start and length, then pass them to
 * applyRange or clampAndStore, which slide the range into the sample and write it to both the
 * component and the zone. updateOverview goes the other way, reading the zone's stored view back
 * and refreshing the cached outline that paint only fills. Methods that touch the zone take the
 * provider's lock first and resolve the kept pointer under it, so a resolved zone must not be used
 * after that lock is released.
 */
#include "mapping/MappingDialogWaveOverviewComponent.h"

#include <cmath>

#include "mapping/ISetMappingDataProvider.h"
#include "mapping/WaveCoordinates.h"
#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

namespace
{
// The order is fixed: the constructor gives text i to button i, and buttonClicked maps indices 0
// to 3 to start, end, loop start and loop end. Reordering the texts alone would make labels and
// targets disagree.
const char* const jumpTexts[] { "S", "E", "LS", "LE" };

/** The zone's decoded frames as far as the data really holds them. */
int framesOf (const MappedSample& zone)
{
    // The smaller of the zone's count and the data's count wins, so the outline scan cannot read
    // past the buffer: a count of 1000 over 800 decoded frames gives 800. A negative count gives
    // 0.
    const int count = zone.frameCount;
    if (zone.sampleData == nullptr)
        return 0;
    return juce::jlimit (0, zone.sampleData->getNumFrames(), count);
}
} // namespace

MappingDialogWaveOverviewComponent::MappingDialogWaveOverviewComponent (ISetMappingDataProvider* p) : provider (p)
{
    for (int i = 0; i < 4; ++i)
    {
        jumpButtons[(size_t) i] = std::make_unique<KivTextButtonComponent> (jumpTexts[i], true);
        addAndMakeVisible (*jumpButtons[(size_t) i]);
        jumpButtons[(size_t) i]->addListener (this);
    }
}

MappingDialogWaveOverviewComponent::~MappingDialogWaveOverviewComponent() = default;

MappedSample* MappingDialogWaveOverviewComponent::resolvedZone() const
{
    // zone_ is only compared and handed to the provider here. It is not cleared when the check
    // fails, so each later call asks again.
    if (zone_ == nullptr || provider == nullptr || ! provider->isMappingInCurrentLayer (zone_))
        return nullptr;
    return zone_;
}

void MappingDialogWaveOverviewComponent::layoutButtons()
{
    // Filled from the right edge in steps of 28 px, 26 for the button and 2 for the gap. At width
    // 400, "LE" lands at x = 372 and "S" at 288.
    int x = getWidth() - 28;
    for (int i = 3; i >= 0; --i, x -= 28)
    {
        jumpButtons[(size_t) i]->setBounds (x, 3, 26, 24);
        jumpButtons[(size_t) i]->setAlpha (0.7f);
    }
}

void MappingDialogWaveOverviewComponent::setVisibleRange (int start, int end)
{
    // Unlike applyRange, this neither clamps nor touches the zone's stored view, so the zone keeps
    // its own zoom when the range is reset.
    visibleStart = start;
    visibleEnd = end;
}

//==============================================================================
void MappingDialogWaveOverviewComponent::applyRange (MappedSample& zone, int s, int length)
{
    const int frames = zone.frameCount;
    int e = (int) ((float) s + (float) length);
    // A range that sticks out is slid, not cut, so its length survives: start -20 with length 100
    // becomes 0..100. The end is checked afterwards because the slid range may still be longer
    // than the sample.
    if (s < 0)
    {
        s = 0;
        e = length;
    }
    // With 1000 frames, start 980 and length 50 become 950..1000. A 30-frame sample cannot hold 50
    // frames, so the start would be -20 and is raised to 0, leaving 0..30.
    if (e > frames)
    {
        s = (int) ((float) frames - (float) length);
        e = frames;
        if (s < 0)
            s = 0;
    }
    visibleStart = zone.viewStart = s;
    visibleEnd = zone.viewEnd = e;
}

// Same sliding rule as applyRange, but in integers and with the end supplied by the caller. length
// matters only when the range has to slide, so callers must pass e equal to s + length and apply
// the minimum width themselves.
void MappingDialogWaveOverviewComponent::clampAndStore (MappedSample& zone, int s, int e, int length)
{
    const int frames = zone.frameCount;
    if (s < 0)
    {
        s = 0;
        e = length;
    }
    if (e > frames)
    {
        s = frames - length;
        e = frames;
        if (s < 0)
            s = 0;
    }
    visibleStart = zone.viewStart = s;
    visibleEnd = zone.viewEnd = e;
}

int MappingDialogWaveOverviewComponent::frameAtPixel (const MappedSample& zone, int x) const
{
    return WaveCoordinates { visibleStart, visibleEnd, (int) zone.frameCount, getWidth() }.frameAtPixel (x);
}

void MappingDialogWaveOverviewComponent::zoomStep (bool in)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr)
        return;
    const int s = visibleStart, e = visibleEnd;
    // A quarter of the range is taken off or added at both ends. 1000..2000 zooms in to 1250..1750
    // and out to 750..2250, so an in step followed by an out step does not restore the old range.
    const int d = (int) ((double) (e - s) * 0.25);
    const int start = in ? s + d : s - d;
    int length = in ? e - s - 2 * d : e - s + 2 * d;
    if (length < minimumRange + 1)
        length = minimumRange;
    clampAndStore (*zone, start, (int) ((float) start + (float) length), length);
}

void MappingDialogWaveOverviewComponent::zoomAround (double factor, int pixel)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr || zone->frameCount <= 0 || ! std::isfinite (factor))
        return;
    const int frames = zone->frameCount;
    const double c = frameAtPixel (*zone, pixel);
    // Converting a double outside int's range is undefined, and a finite factor can still be huge,
    // hence the limit before the cast.
    auto toInt = [] (double v) { return (int) juce::jlimit (-2.0e9, 2.0e9, v); };
    // Scaling both distances from c keeps that frame under the pointer. With 1000..2000, c = 1250
    // and factor 0.5 the result is 1125..1625, and 1250 still lies a quarter of the way in.
    // Factors below 1 zoom in.
    int s = toInt (((double) visibleStart - c) * factor + c);
    int e = toInt (((double) visibleEnd - c) * factor + c);
    if (s < 0)
        e -= s;
    if (e > frames)
        s -= e - frames;
    int length = e - s;
    if (length <= minimumRange)
        length = minimumRange;
    e = s + length;
    clampAndStore (*zone, s, e, length);
}

void MappingDialogWaveOverviewComponent::scrollBy (double pixels, bool scaleByZoom)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    const int width = getWidth();
    if (zone == nullptr || zone->frameCount <= 0 || width <= 0 || ! std::isfinite (pixels))
        return;
    const int frames = zone->frameCount;
    const int s = visibleStart, e = visibleEnd;
    const double c = scaleByZoom ? (double) (e - s - 1) / (double) frames : 1.0;
    const double p = (double) (int) juce::jlimit (-1.0e6, 1.0e6, pixels);
    // Positive pixels move the range towards the start, as when the view is pulled to the right.
    // With 10000 frames, width 500 and range 2000..3001, c is 0.1, so 10 scaled pixels give -20
    // frames, which is 2 frames per pixel as displayed. Unscaled, the same 10 pixels give -200.
    double d = -c * p * (double) frames / (double) width;
    // A forward move of less than one frame would be truncated away by the int cast below, so any
    // movement counts as at least one frame.
    if (d > 0.0 && d < 1.0)
        d = 1.0;
    else if (d < 0.0 && d > -1.0)
        d = -1.0;
    // The step itself is limited, not the ends separately, so both ends move equally and the zoom
    // is kept at the sample's edges.
    if ((double) s + d < 0.0)
        d = -(double) s;
    if ((double) e + d > (double) frames)
        d = (double) (frames - e);
    const int start = (int) ((double) s + d);
    int end = (int) ((double) e + d);
    int length = end - start;
    if (length < minimumRange + 1)
        length = minimumRange;
    end = start + length;
    clampAndStore (*zone, start, end, length);
}

//==============================================================================
void MappingDialogWaveOverviewComponent::updateOverview()
{
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    const int frames = zone != nullptr ? framesOf (*zone) : 0;
    if (zone == nullptr || frames == 0 || zone->loading)
    {
        // The marker replaces the cached name so that the outline is rebuilt once the data is
        // there, even when the same file comes back after loading.
        cachedSampleName = noSampleMarker;
        outline.clear();
        mirroredOutline.clear();
        repaint();
        return;
    }

    const int s = zone->viewStart;
    const int e = zone->viewEnd < 1 ? frames : zone->viewEnd;

    const int width = getWidth(), height = getHeight();
    if (cachedSampleName != zone->url || outlineWidth != width)
    {
        const int h = height / 2;
        outline.clear();
        outline.startNewSubPath (0.0f, (float) h);
        // n counts interleaved values, of which each frame has two, hence the 2 * f index and the
        // 2 * frames bound. Below half a frame per pixel n is 0 and the outline stays on the
        // centre line.
        const auto n = (long long) ((double) frames / (double) juce::jmax (1, width) + 0.5);
        const float* data = zone->sampleData->data();
        const long long values = 2ll * frames;
        for (int i = 0; i < width; ++i)
        {
            float p = 0.0f;
            if (n >= 1)
            {
                const long long f = (long long) ((double) i * (double) frames / (double) width);
                const long long last = juce::jmin (2 * f + n, values);
                for (long long v = 2 * f; v < last; ++v)
                    if (std::isfinite (data[v]))
                        p = juce::jmax (p, std::abs (data[v]));
                // Non-finite values are skipped above and peaks capped at 4, which keeps the
                // path's coordinates bounded. At height 40 a peak of 1 reaches y = 0 and a peak of
                // 0.5 reaches y = 10; the flipped copy supplies the lower half.
                p = juce::jmin (p, 4.0f);
            }
            outline.lineTo ((float) i, p * -0.5f * (float) height + (float) h);
        }
        outline.lineTo ((float) width, (float) h);
        outline.closeSubPath();
        mirroredOutline = outline;
        mirroredOutline.applyTransform (juce::AffineTransform::verticalFlip ((float) height));
        cachedSampleName = zone->url;
        outlineWidth = width;
    }

    // This also writes the range back to the zone, so an unset view end becomes a stored one.
    applyRange (*zone, s, juce::jmax (minimumRange, e - s));
    repaint();
}

//==============================================================================
void MappingDialogWaveOverviewComponent::buttonClicked (juce::Button* button)
{
    // Momentary buttons report a press twice (on, then off): act on the press.
    if (! button->getToggleState() || provider == nullptr)
        return;
    // The zone may have gone since it was shown (a preset load, an import).
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr)
        return;

    int target = 0;
    if (button == jumpButtons[0].get())
        target = zone->startsample;
    else if (button == jumpButtons[1].get())
        target = zone->endsample;
    else if (button == jumpButtons[2].get())
        target = zone->loopstartsample;
    else if (button == jumpButtons[3].get())
        target = zone->loopendsample;
    else
        return;

    const int frames = zone->frameCount;
    const int s = visibleStart, e = visibleEnd;
    int half = 50;
    // When at most half the sample is visible the jump keeps the zoom; otherwise it closes in to
    // 100 frames. With 10000 frames and target 4000, range 2000..3001 gives 3500..4500, while the
    // full view gives 3950..4050. Near the sample's ends applyRange slides the result, so the
    // target is then off centre.
    if (frames != 0 && (double) (e - s - 1) / (double) frames <= 0.5)
        half = (e - s) / 2;
    applyRange (*zone, target - half, juce::jmax (minimumRange, 2 * half));
    repaintRequest = true;
}

void MappingDialogWaveOverviewComponent::mouseDown (const juce::MouseEvent&)
{
    // mouseDrag works on differences from the previous event, so an offset left from the last drag
    // would make the range jump.
    dragOffset = 0;
}

void MappingDialogWaveOverviewComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (provider == nullptr)
        return;
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    const int width = getWidth();
    if (zone == nullptr || width <= 0)
        return;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    const int frames = zone->frameCount;
    const int s = visibleStart, e = visibleEnd;
    const int g = -juce::roundToInt (event.position.x - event.mouseDownPosition.x);
    // Here the range follows the mouse, opposite to scrollBy. With 100 frames per pixel, moving
    // from 10 to 13 px right of the press gives g = -13 against a stored -10, so d is 300 frames.
    double d = (double) (dragOffset - g) * (double) frames / (double) width;
    if (d > 0.0 && d < 1.0)
        d = 1.0;
    else if (d >= -1.0 && d < 0.0)
        d = -1.0;
    if ((double) s + d < 0.0)
        d = -(double) s;
    if ((double) e + d > (double) frames)
        d = (double) (frames - e);
    const int start = (int) ((double) s + d);
    applyRange (*zone, start, juce::jmax (minimumRange, (int) ((double) e + d) - start));
    // Stored even when an edge stopped the range, so it moves again as soon as the mouse turns
    // back.
    dragOffset = g;
    repaintRequest = true;
}

void MappingDialogWaveOverviewComponent::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor());
}

//==============================================================================
void MappingDialogWaveOverviewComponent::paint (juce::Graphics& g)
{
    if (provider == nullptr)
        return;
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr || zone->frameCount <= 0)
        return;

    const float width = (float) getWidth(), height = (float) getHeight();
    const float frames = (float) (int) zone->frameCount;
    const auto x = [&] (int f) { return juce::jlimit (-1.0e6f, 1.0e6f, (float) f * width / frames); };
    const auto text = findColour (KivColourIds::textColourId);

    g.setColour (text.withAlpha ((juce::uint8) 0xb2));
    g.fillPath (outline);
    g.fillPath (mirroredOutline);

    g.setColour (juce::Colour (0xff000000).withAlpha ((juce::uint8) 0x55));
    g.fillRect (0.0f, 0.0f, x (zone->startsample), height);
    g.fillRect (x (zone->endsample), 0.0f, width - x (zone->endsample), height);

    g.setColour (text.withAlpha ((juce::uint8) 0x80));
    // The frame is at least 4 px wide, since 50 frames of a million would cover only 0.02 px of a
    // 400 px strip.
    g.drawRect (juce::Rectangle<float> (x (visibleStart), 0.0f,
                                        (float) juce::jmax (4, (int) (x (visibleEnd) - x (visibleStart))), height),
                2.0f);

    if (zone->loopenabled != 0)
    {
        // The loop points may be in either order; the minimum and absolute difference keep the
        // rectangle's width from going negative.
        const float a = x (zone->loopstartsample), b = x (zone->loopendsample);
        g.setColour (text.withAlpha ((juce::uint8) 0x0d));
        g.fillRect (juce::jmin (a, b), 0.0f, std::abs (b - a), height);
    }

    // The label stands on the editor's background, not over the outline,
    // which near a sample's end would run through its letters.
    const juce::Rectangle<int> label (getWidth() - 166, 8, 50, 12);
    // At width 400 the cleared area spans x = 232 to 286, ending just before the "S" button at
    // 288. The offset of 166 therefore depends on the spacing in layoutButtons.
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.fillRect (label.expanded (2));
    g.setColour (text.withAlpha ((juce::uint8) 0x99));
    g.setFont (KivGraphicHelper::getFont (12.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    // Squeezed rather than cut where the face is wider than the box.
    g.drawFittedText ("JUMP TO:", label, juce::Justification::centredLeft, 1, 0.6f);
}
