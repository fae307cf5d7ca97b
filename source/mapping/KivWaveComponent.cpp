/*
 * Keeps the wave area in step with the layer's current zone and hands dropped files, browser items
 * and region texts to the loader for it. No zone pointer is stored between calls: each use looks
 * the zone up again in the store by layer and the wave area's current index. Timer, slider and
 * button callbacks meet in refreshIfChanged(), which compares the zone with the values last shown.
 * Work on a zone begins only once setWaveArea() has supplied the area.
 */
#include "mapping/KivWaveComponent.h"

#include "mapping/DroppedRegions.h"
#include "mapping/KivWaveAreaComponent.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

// The layer is pinned to 0..3, so 7 becomes 3 and -1 becomes 0, and later lookups can use it
// unchecked.
KivWaveComponent::KivWaveComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* d, int l)
    : core (kivCore), display (d), layer (juce::jlimit (0, 3, l))
{
    juce::ignoreUnused (display);
}

KivWaveComponent::~KivWaveComponent()
{
    // A tick reads the wave area, so the timer stops before the area is destroyed.
    stopTimer();
    waveArea.reset();
}

void KivWaveComponent::setWaveArea (std::unique_ptr<KivWaveAreaComponent> area)
{
    // The area must not be null, as it is dereferenced at once. The timer starts last, when there
    // is something to compare.
    waveArea = std::move (area);
    addAndMakeVisible (*waveArea);
    startTimer (refreshIntervalMs);
}

bool KivWaveComponent::refreshIfChanged()
{
    if (waveArea == nullptr || core == nullptr)
        return false;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    // Held until the return, so the fields compared all belong to one state of the zone.
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, waveArea->getCurrentZoneIndex());
    // A zone still loading keeps its old picture; the cache is untouched, so a later tick finds
    // the difference.
    if (zone == nullptr || zone->loading)
        return false;

    KivWaveAreaComponent::ShownZone now;
    now.filePath = zone->url;
    now.start = zone->startsample;
    now.end = zone->endsample;
    now.loopStart = zone->loopstartsample;
    now.loopEnd = zone->loopendsample;
    now.loopOn = zone->loopenabled != 0;
    // One number stands for three keys: 48, 72 and 60 give 180, and moving the whole zone up a key
    // gives 183.
    now.keySum = (double) zone->lowkey + (double) zone->highkey + (double) zone->rootkey;
    now.transpose = core->getParamHelper()->layerTranspose (layer);

    auto& shown = waveArea->shown;
    if (now.filePath == shown.filePath && now.start == shown.start && now.end == shown.end
        && now.loopStart == shown.loopStart && now.loopEnd == shown.loopEnd && now.loopOn == shown.loopOn
        && now.keySum == shown.keySum && now.transpose == shown.transpose)
        return false;
    // Without this update every following tick would find the same difference and repaint again.
    shown = now;
    waveArea->repaint();
    return true;
}

void KivWaveComponent::timerCallback()
{
    // Changes made while hidden are not lost: the cache keeps the old values until the first tick
    // after the component shows again.
    if (isShowing())
        refreshIfChanged();
}

void KivWaveComponent::sliderValueChanged (juce::Slider*)
{
    if (hasCurrentZone())
        refreshIfChanged();
}

void KivWaveComponent::buttonClicked (juce::Button* button)
{
    if (! button->getToggleState() || core == nullptr || waveArea == nullptr)
        return;
    bool hasFrames = false;
    // The flag stays false when no zone is found, so a missing zone and one without frames both
    // end the press here.
    ZoneGuard::withZoneAt (core->getAudioDataLoader()->getMappingStore(), layer, waveArea->getCurrentZoneIndex(),
                           [&hasFrames] (MappedSample& zone) { hasFrames = zone.frameCount > 0; });
    if (! hasFrames)
        return;
    refreshIfChanged();
    // Asked for even when the comparison found nothing new, so a press on a zone with data always
    // repaints.
    waveArea->repaint();
}

void KivWaveComponent::resized()
{
    if (waveArea == nullptr)
        return;
    // At 300 by 100 the area is 298 by 86, which leaves 12 pixels free beneath it.
    waveArea->setBounds (2, 2, getWidth() - 2, getHeight() - 14);
    // setBounds() calls resized() only when the size changes; this call lays the area out again in
    // the other case too.
    waveArea->resized();
}

void KivWaveComponent::paint (juce::Graphics& g)
{
    if (! dragHover || waveArea == nullptr)
        return;
    g.setColour (findColour (KivColourIds::textColourId).withAlpha ((juce::uint8) 0x80));
    // Children paint after their parent, so this fill lies beneath the wave area and reaches one
    // pixel past it on each side.
    g.fillRoundedRectangle (waveArea->getBounds().expanded (1).toFloat(), 2.0f);
}

bool KivWaveComponent::hasCurrentZone()
{
    if (core == nullptr || waveArea == nullptr)
        return false;
    // The callback is empty because only the result matters: whether the index still leads to a
    // zone.
    return ZoneGuard::withZoneAt (core->getAudioDataLoader()->getMappingStore(), layer, waveArea->getCurrentZoneIndex(),
                                  [] (MappedSample&) {});
}

void KivWaveComponent::setDragHover (bool on)
{
    dragHover = on;
    repaint();
}

bool KivWaveComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return hasCurrentZone();
}

void KivWaveComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    setDragHover (true);
}

void KivWaveComponent::fileDragExit (const juce::StringArray&)
{
    setDragHover (false);
}

void KivWaveComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared before the checks, so a refused drop does not leave the frame lit.
    setDragHover (false);
    if (files.isEmpty() || core == nullptr || waveArea == nullptr)
        return;
    // Only an absolute path names a file; anything else changes nothing.
    const auto path = files[0];
    if (! juce::File::isAbsolutePath (path))
        return;
    auto& loader = *core->getAudioDataLoader();
    const bool loaded = ZoneGuard::withZoneAt (loader.getMappingStore(), layer, waveArea->getCurrentZoneIndex(),
                                               [&] (MappedSample& zone) {
                                                   // The built-in mark goes before the load is
                                                   // requested, since the zone now takes its sound from
                                                   // a file.
                                                   zone.isromsample = 0;
                                                   loader.loadSampleOrRom (juce::File (path).getFullPathName(), &zone, true);
                                               });
    // The mapping editor listens to the loader and refreshes on its messages, so this follows the
    // load request.
    if (loaded)
        loader.sendActionMessage (loader.previewText);
}

bool KivWaveComponent::isInterestedInTextDrag (const juce::String&)
{
    return textDragAsFileDrag (*this, TextDragStep::isInterested);
}

void KivWaveComponent::textDragEnter (const juce::String&, int x, int y)
{
    textDragAsFileDrag (*this, TextDragStep::enter, x, y);
}

void KivWaveComponent::textDragExit (const juce::String&)
{
    textDragAsFileDrag (*this, TextDragStep::exit);
}

void KivWaveComponent::textDropped (const juce::String& text, int, int)
{
    setDragHover (false);
    if (core == nullptr || waveArea == nullptr)
        return;
    auto& loader = *core->getAudioDataLoader();
    MappedSample* target = nullptr;
    // Unlike a file, a region list is taken without a current zone: the target stays null and the
    // keys start at 60. With a zone rooted at 36 they start at 36.
    int firstKey = 60;
    ZoneGuard::withZoneAt (loader.getMappingStore(), layer, waveArea->getCurrentZoneIndex(), [&] (MappedSample& zone) {
        target = &zone;
        firstKey = zone.rootkey;
    });
    const auto added = addMappingsFromDroppedText (loader, layer, text, firstKey, target);
    if (added.failed())
        InfoDialog::showInEditorOf (this, added.getErrorMessage());
}

bool KivWaveComponent::isInterestedInDragSource (const SourceDetails&)
{
    return hasCurrentZone();
}

void KivWaveComponent::itemDragEnter (const SourceDetails&)
{
    setDragHover (true);
}

void KivWaveComponent::itemDragExit (const SourceDetails&)
{
    setDragHover (false);
}

void KivWaveComponent::itemDropped (const SourceDetails& details)
{
    const auto description = details.description.toString();
    if (! isAbsoluteDragDescription (description))
    {
        // This path never reaches filesDropped(), which otherwise clears the frame.
        setDragHover (false);
        return;
    }
    filesDropped (juce::StringArray (description), details.localPosition.x, details.localPosition.y);
    if (core != nullptr)
        core->getAudioDataLoader()->sendActionMessage (core->getAudioDataLoader()->previewText);
}
