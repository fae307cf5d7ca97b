/*
 * Draws one zone of a layer as a waveform and routes clicks on it to the loader, the audition
 * player, the menus and the mapping editor. Nearly everything starts from the current zone index:
 * each entry point takes the store lock, looks the zone up again and keeps the pointer no longer
 * than the lock. Index changes are reported to the layer page first and then stored, which
 * repaints. Loader messages bring the index back into range, while a timer moves the play markers
 * without repainting the waveform itself.
 */
#include "mapping/KivWaveAreaComponent.h"

#include "browser/IKivSelectFileOrPad.h"
#include "browser/PresetBrowser.h"
#include "mapping/IMappingSelected.h"
#include "mapping/LayerWaveDrawing.h"
#include "mapping/MappingDialog.h"
#include "mapping/WaveTraces.h"
#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivNoteNames.h"

namespace
{
constexpr int narrowContentWidth = 1010;
// paintZone writes this height as a plain 26, and the two rows together as 52, so those numbers
// must change along with it.
constexpr int buttonRowHeight = 26;
// The order matches the ROM menu, whose item ids are these indexes plus one.
const char* const builtInNames[] { "Saw", "Rect", "Pulse", "Sine", "Noise" };
} // namespace

// The layer is forced into 0 to 3 before it is used for any lookup. Without a core the component
// still builds and paints its background, but it has no preset browser and gets no loader
// messages.
KivWaveAreaComponent::KivWaveAreaComponent (juce::Component* c, int l, KivCore* k, IKivSelectFileOrPad* pads,
                                            IMappingSelected* page)
    : content (c), core (k), layer (juce::jlimit (0, 3, l)), browserPads (pads), layerPage (page)
{
    previousFileButton.setup (true);
    nextFileButton.setup (false);
    previousZoneButton.setup (true);
    nextZoneButton.setup (false);
    // The casts give the list a single element type, since the buttons are of two different
    // classes.
    for (juce::Button* b : { (juce::Button*) &previousFileButton, (juce::Button*) &nextFileButton,
                             (juce::Button*) &previousZoneButton, (juce::Button*) &nextZoneButton,
                             (juce::Button*) &romButton, (juce::Button*) &moreButton, (juce::Button*) &playButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }

    // Added after the buttons, so the markers lie in front of them; the markers ignore the mouse,
    // so the buttons below still get their clicks.
    playPositions = createPlayPositionPool (*this);
    mappingDialog = std::make_unique<MappingDialog> (content, this, core, layer, browserPads);
    setOpaque (true);
    if (core != nullptr)
    {
        presetBrowser = std::make_unique<PresetBrowser> (*core, this);
        // The area shows the layer as it is now whatever the message said:
        // of a run of loads it needs to hear only the last.
        core->getAudioDataLoader()->addActionListener (this, BatchedActionBroadcaster::Delivery::latestOnly);
    }
    // Every 40 ms, about 25 marker updates a second.
    startTimer (40);
}

KivWaveAreaComponent::~KivWaveAreaComponent()
{
    // The timer and the loader subscription end first, so neither can call back into members that
    // are being torn down.
    stopTimer();
    if (core != nullptr)
        core->getAudioDataLoader()->removeActionListener (this);
    deletePlayPositionPool (playPositions);
    presetBrowser.reset();
    // Once opened, the editor is a child of the content and not of this area, so it is taken out
    // of that parent before it is deleted. An editor that was never opened has no parent.
    if (auto* parent = mappingDialog->getParentComponent())
        parent->removeChildComponent (mappingDialog.get());
    mappingDialog.reset();
}

juce::Rectangle<int> KivWaveAreaComponent::getDialogBounds() const
{
    const int width = content != nullptr ? content->getWidth() : 0;
    const int height = content != nullptr ? content->getHeight() : 0;
    // A content 1010 wide and 700 high gives x 4, y 33 and a height of 662; at 1011 wide, x
    // becomes 324. The 38 taken off the height is the 33 above the editor plus 5 below it.
    return { width <= narrowContentWidth ? 4 : 324, 33, 1004, height - 38 };
}

void KivWaveAreaComponent::resized()
{
    const int h = getHeight();
    previousZoneButton.setBounds (16, 0, 23, buttonRowHeight);
    nextZoneButton.setBounds (43, 0, 23, buttonRowHeight);
    playButton.setBounds (70, 0, 50, buttonRowHeight);
    previousFileButton.setBounds (16, h - buttonRowHeight, 23, buttonRowHeight);
    nextFileButton.setBounds (43, h - buttonRowHeight, 23, buttonRowHeight);
    romButton.setBounds (70, h - buttonRowHeight, 50, buttonRowHeight);
    moreButton.setBounds (122, h - buttonRowHeight, 25, buttonRowHeight);
    // The editor's bounds are in the content's coordinates, so they don't depend on this area's
    // size, but they are set again on each layout of the area.
    if (mappingDialog != nullptr)
        mappingDialog->setBounds (getDialogBounds());
}

void KivWaveAreaComponent::openMappingDialog()
{
    if (core == nullptr || content == nullptr)
        return;
    // The lock is held to the end of the method, so the zone handed to the editor stays in place
    // while the view is refreshed and shown.
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());

    // With no zone at the index nothing is selected here, and the editor still opens.
    if (auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex))
        mappingDialog->getView().selectMapping (zone);
    core->getParamHelper()->overlayOpen = true;
    mappingDialog->refreshView (mappingDialog->getOctaveSetting());
    content->resized();
    mappingDialog->getView().startPartTimers();

    // Runs after the content's own layout, so the editor has the bounds from getDialogBounds()
    // before it becomes visible.
    resized();
    mappingDialog->setVisible (true);
    content->addAndMakeVisible (*mappingDialog);
}

void KivWaveAreaComponent::leaveMappingDialog()
{
    if (core == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    // The editor's zone may have left the list since it was selected, so only the zone that
    // resolve returns is used. With none, or with one still loading, the current index stays as it
    // was.
    auto* zone = ZoneGuard::resolve (store, layer, mappingDialog->getView().getCurrentMapping());
    if (zone == nullptr || zone->loading)
        return;
    const int index = store.indexOfMapping (layer, zone);
    // The page is told even when the index is unchanged; the index is written, and the area
    // repainted, only on a real change.
    tellLayerPage (index);
    if (index != currentZoneIndex)
        setCurrentZoneIndex (index);
}

void KivWaveAreaComponent::tellLayerPage (int index)
{
    if (layerPage != nullptr)
        layerPage->mappingSelected (index);
}

void KivWaveAreaComponent::setCurrentZoneIndex (int index)
{
    if (core != nullptr)
    {
        // Some callers already hold this lock. Taking it again on the same thread is fine because
        // juce::CriticalSection is re-entrant.
        const juce::ScopedLock lock (core->getAudioDataLoader()->getMappingStore().getLock());
        currentZoneIndex = index;
    }
    else
        currentZoneIndex = index;
    repaint();
}

void KivWaveAreaComponent::stepZone (int direction)
{
    if (core == nullptr)
        return;
    const int count = core->getAudioDataLoader()->getMappingLists().getNumZones (layer);
    // With five zones, stepping on from 4 gives 5, which wraps to 0, and stepping back from 0
    // gives -1, which wraps to 4. The start index 99 lands on 0 in either direction, as both 100
    // and 98 are past the end.
    int i = currentZoneIndex + direction;
    if (i >= count)
        i = 0;
    if (i < 0)
        i = count - 1;
    tellLayerPage (i);
    if (i != currentZoneIndex)
        setCurrentZoneIndex (i);
}

void KivWaveAreaComponent::buttonClicked (juce::Button* button)
{
    // Momentary buttons notify at press and at release: act on the press only.
    if (core == nullptr || ! button->getToggleState())
        return;
    auto& loader = *core->getAudioDataLoader();
    auto& store = loader.getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
    // This applies to every button, including the zone arrows and both menus: without a loaded
    // current zone none of them does anything.
    if (zone == nullptr || zone->loading)
        return;

    if (button == &previousFileButton || button == &nextFileButton)
        loader.stepMappingSample (zone, button == &previousFileButton ? -1 : 1);
    else if (button == &previousZoneButton || button == &nextZoneButton)
        stepZone (button == &previousZoneButton ? -1 : 1);
    else if (button == &playButton)
    {
        auto* player = core->getAuditionPlayer();
        if (player == nullptr)
            return;
        // PLAY is a toggle: while an audition is running it stops that audition, whichever zone it
        // was started for.
        if (player->isAuditioning())
            core->stopAudition();
        else
            player->play (core->getParamHelper()->values[(size_t) EngineIndex::volume].load(), zone);
    }
    else if (button == &romButton)
    {
        juce::PopupMenu menu;
        for (int i = 0; i < 5; ++i)
            menu.addItem (i + 1, builtInNames[i]);
        // The menu answers later, after this method has returned and released the lock, and the
        // area may be gone by then. The safe pointer turns null in that case, and the zone is not
        // captured because it has to be looked up again.
        juce::Component::SafePointer<KivWaveAreaComponent> self (this);
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&romButton), [self] (int result) {
            if (self != nullptr)
                self->builtInWaveformChosen (result);
        });
    }
    else if (button == &moreButton)
    {
        juce::PopupMenu menu;
        // The id only needs to be positive, because moreMenuChosen treats any positive result as
        // the export.
        menu.addItem (6, "Export SFZ...");
        juce::Component::SafePointer<KivWaveAreaComponent> self (this);
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton), [self] (int result) {
            if (self != nullptr)
                self->moreMenuChosen (result);
        });
    }
}

void KivWaveAreaComponent::builtInWaveformChosen (int result)
{
    if (result <= 0 || core == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    // Looked up afresh, as the list or the current index may have changed while the menu was open.
    auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
    if (zone == nullptr)
        return;
    // Results 1 to 4 read entries 0 to 3, so 2 gives "Rect". Anything higher falls back to
    // "Noise", so the array is never read past its end.
    const juce::String name = result >= 1 && result <= 4 ? builtInNames[result - 1] : "Noise";
    mappingDialog->replaceMappingSample (name, zone);
}

void KivWaveAreaComponent::moreMenuChosen (int result)
{
    // The preset browser exists only when the area was built with a core.
    if (result > 0 && presetBrowser != nullptr)
        presetBrowser->sfzSave (layer);
}

void KivWaveAreaComponent::mouseDown (const juce::MouseEvent&)
{
    openMappingDialog();
}

void KivWaveAreaComponent::visibilityChanged()
{
    // isShowing() also needs every parent to be visible, so a layer on a hidden page doesn't move
    // the browser's pad selection.
    if (isShowing() && browserPads != nullptr)
        browserPads->selectPad (layer, currentZoneIndex);
}

void KivWaveAreaComponent::actionListenerCallback (const juce::String&)
{
    // Called directly to select the browser's pad again after a load, though the visibility itself
    // has not changed.
    visibilityChanged();
    if (core == nullptr)
        return;
    const int count = core->getAudioDataLoader()->getMappingLists().getNumZones (layer);
    // An index past the list falls back to 0: the start index 99 with five zones becomes 0. An
    // empty list gives 0 as well, which then names no zone.
    const int i = currentZoneIndex < count ? currentZoneIndex : 0;
    tellLayerPage (i);
    if (i != currentZoneIndex)
        setCurrentZoneIndex (i);
    // Needed even when the index stays the same, since the zone behind it may have new data or a
    // new loading state.
    repaint();
}

void KivWaveAreaComponent::timerCallback()
{
    if (! isShowing() || core == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
    // The range is the whole sample, the same span that paintZone draws, so markers and waveform
    // line up. The call with a null zone hides markers left over from an earlier zone.
    if (zone != nullptr && ! zone->loading)
        updatePlayPositions (playPositions.get(), zone, 0, zone->frameCount);
    else
        updatePlayPositions (playPositions.get(), nullptr, 0, 0);
}

int KivWaveAreaComponent::octaveOffset() const
{
    return 12 * KivNoteNames::octaveSetting (core != nullptr ? core->getProperties() : nullptr);
}

juce::String KivWaveAreaComponent::keyText (const MappedSample& zone) const
{
    const int transpose = core != nullptr
                              ? core->getParamHelper()->layerTranspose (layer)
                              : 0;
    const int octave = octaveOffset() / 12;
    // The transpose moves the key itself, while the octave setting is passed on separately for the
    // naming. A root key of 60 with a transpose of -12 is named as key 48.
    auto name = [&] (int key) { return KivNoteNames::noteName (key + transpose, octave); };
    return "ROOT: " + name (zone.rootkey) + "  LOW: " + name (zone.lowkey) + "  HIGH: " + name (zone.highkey);
}

void KivWaveAreaComponent::paint (juce::Graphics& g)
{
    // The component is declared opaque, so its whole area must be filled before any early return.
    g.setColour (findColour (KivColourIds::waveformBackgroundColourId));
    g.fillRect (-1, -1, getWidth() + 2, getHeight() + 2);
    if (core == nullptr)
        return;

    auto& store = core->getAudioDataLoader()->getMappingStore();
    // Held for the whole drawing, because the zone and its sample data are read throughout.
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
    const auto message = messageFor (zone);
    // An empty message guarantees that the zone is not null, has frames and has sample data, so it
    // can be dereferenced here. A change to messageFor must keep that promise.
    if (message.isEmpty())
        paintZone (g, *zone);
    else
        drawMessage (g, message[0], message[1]);
}

juce::StringArray KivWaveAreaComponent::messageFor (const MappedSample* zone)
{
    if (zone == nullptr)
        return { "NO MAPPING AVAILABLE", "" };
    // Tested before the sample data, so a zone that is being reloaded shows the loading text even
    // if it still holds frames.
    if (zone->loading)
        return { "LOADING...", zone->url };
    if (zone->frameCount > 0 && zone->sampleData != nullptr)
        return {};
    if (zone->url.isEmpty())
        return { "NO SAMPLE", "" };
    // juce::File expects an absolute path, so any other text is shown as it stands and never
    // turned into a File.
    return { juce::File::isAbsolutePath (zone->url) ? juce::File (zone->url).getFileName() : zone->url, zone->statusText };
}

juce::StringArray KivWaveAreaComponent::getShownMessage()
{
    if (core == nullptr)
        return {};
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    return messageFor (ZoneGuard::zoneAt (store, layer, currentZoneIndex));
}

// Paints from back to front: loop band, whole sample, region, loop traces, cross-fade, button rows
// and text. The caller holds the store lock and has checked that the zone has data.
void KivWaveAreaComponent::paintZone (juce::Graphics& g, const MappedSample& zone)
{
    const int w = getWidth();
    const int h = getHeight();
    const int frames = zone.frameCount;
    // Points past the data (a zone not yet validated) stay just beside the picture.
    auto pixel = [frames, w] (int frame) {
        return juce::jlimit (-2.0, (double) w + 2.0, LayerWaveDrawing::pixelOfFrame (frame, frames, w));
    };
    const double xs = pixel (zone.startsample);
    const double xe = pixel (zone.endsample);
    const double xls = pixel (zone.loopstartsample);
    const double xle = pixel (zone.loopendsample);
    // 441000 frames over 500 pixels are 882 frames a column. A width of 0 is handled apart to
    // avoid dividing by it.
    const double framesPerPixel = w > 0 ? (double) frames / (double) w : (double) frames;
    const bool detailMode = framesPerPixel < LayerWaveDrawing::detailLimit;
    const bool loopOn = zone.loopenabled != 0;
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);

    if (loopOn)
    {
        g.setColour (WaveTraces::brightened (background, 0.08f));
        // The band lies between the two button rows, so a height of 160 leaves it 108. jmin and
        // abs give it a positive width even when the loop ends left of its start.
        g.fillRect (juce::Rectangle<double> (juce::jmin (xls, xle), 26.0, std::abs (xle - xls), (double) (h - 52)).toFloat());
        if (h > 52)
        {
            g.setColour (WaveTraces::brightened (background, 0.2f));
            g.fillRect ((int) xls, 26, 1, h - 52);
            g.fillRect ((int) xle, 26, 1, h - 52);
        }
    }

    // Column bounds of the region and the loop: the traces take the columns strictly between them.
    auto column = [] (double x, bool up) {
        return (int) (up ? std::ceil (x) : std::floor (x));
    };
    WaveTraces::Layout layout;
    layout.width = w;
    layout.height = h;
    // At a view scale of 1 a height of 200 gives an amplitude of about 60.
    layout.amplitude = (float) h * 0.3f * zone.viewScaleFactor;
    // Rounding outwards keeps the edge columns in: a region from 10.4 to 200.2 has the bounds 10
    // and 201, so its traces take columns 11 to 200.
    layout.regionLeft = column (xs, false);
    layout.regionRight = column (xe, true);
    layout.loop = loopOn && xls < xle; // a loop ending left of its start has no loop traces
    layout.loopStartColumn = column (xls, false);
    layout.loopEndColumn = column (xle, true);
    layout.start = zone.startsample;
    layout.end = zone.endsample;
    layout.attack = zone.attack;
    layout.release = zone.release;
    const auto samples = LayerWaveDrawing::samplesOf (zone);
    const auto traces = WaveTraces::build (layout, [&] (int i) { return LayerWaveDrawing::columnValues (samples, i, framesPerPixel); });

    const auto waveform = findColour (KivColourIds::waveformColourId);
    const auto mix = waveform.interpolatedWith (background, 0.4f);
    const auto mix2 = waveform.interpolatedWith (background, 0.1f);
    // The whole sample goes down first at about 10 % alpha (0x1a of 255), so the parts outside the
    // region stay visible as a faint shadow beneath the stronger traces.
    drawWaveTrace (g, traces.fullA, (float) w, mix.withAlpha ((juce::uint8) 0x1a), detailMode);
    drawWaveTrace (g, traces.fullB, (float) w, mix.withAlpha ((juce::uint8) 0x1a), detailMode);
    drawWaveTrace (g, traces.regionA, (float) xe, mix.darker (0.1f), detailMode);
    drawWaveTrace (g, traces.regionB, (float) xe, mix, detailMode);
    if (layout.loop)
    {
        // At 60 % alpha (0x99) the region's trace shows through. mix2 is only a tenth of the way
        // to the background, against four tenths for mix, so the loop stands out from the region.
        drawWaveTrace (g, traces.loopA, (float) xle, mix2.darker (0.1f).withAlpha ((juce::uint8) 0x99), detailMode);
        drawWaveTrace (g, traces.loopB, (float) xle, mix2.withAlpha ((juce::uint8) 0x99), detailMode);
    }

    if (loopOn)
    {
        // Cross-fade: the fade-in's share of the loop, drawn as a ramp on the
        // side of each loop point the fade reaches into.
        const double share = std::isfinite (zone.fadeinsamples) ? (double) zone.fadeinsamples : 0.0;
        const int fade = (int) juce::jlimit (-1.0e6, 1.0e6, (xle - xls) * share);
        const bool pingPong = zone.pingpongloop != 0;
        const bool reverse = zone.reverse != 0;
        // The signs pick the side of each loop point. A loop from x 100 to 300 with a share of
        // 0.25 has a fade of 50: forward gives a = 50 and b = 50, reverse gives -50 and -50, and
        // ping-pong gives 50 and -50 whatever the reverse flag says.
        const float a = (float) (pingPong || ! reverse ? fade : -fade);
        const float b = (float) (! pingPong && ! reverse ? fade : -fade);
        g.setColour (juce::Colour (0x1affffff));
        WaveTraces::fillCrossFadeTriangles (g, (float) xls, a, (float) xle, b, 26.0f, h / 2);
    }

    const auto font = KivGraphicHelper::getFont (14.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName);
    g.setFont (font);
    g.setColour (text.withAlpha ((juce::uint8) 0x05));
    // These faint strips go over the waveform, and the buttons, being child components, are
    // painted on top of them later.
    g.fillRect (0, playButton.getY(), w, buttonRowHeight);
    g.fillRect (0, romButton.getY(), w, buttonRowHeight);

    g.setColour (text);
    // The text starts at 120, where PLAY ends (70 + 50), and is centred in what remains of the
    // row. In an area narrower than 121 the width becomes 0 instead of negative.
    g.drawText (keyText (zone), 120, playButton.getY(), w < 121 ? 0 : w - 120, buttonRowHeight,
                juce::Justification::centred, true);

    juce::AttributedString name;
    KivGraphicHelper::setTextWithFallbackFont (name, zone.getDisplayName(), font);
    name.setColour (text);
    name.setJustification (juce::Justification::centred);
    name.setWordWrap (juce::AttributedString::none);
    // Starts at 160 to clear the "..." button, which ends at 147, with the same guard against a
    // negative width.
    name.draw (g, juce::Rectangle<int> (160, romButton.getY(), w < 161 ? 0 : w - 160, buttonRowHeight).toFloat());
}

void KivWaveAreaComponent::drawWaveTrace (juce::Graphics& g, const juce::Path& trace, float endX, juce::Colour colour,
                                          bool detailMode)
{
    // One frame a column is filled as it is; peaks are mirrored about the centre line.
    WaveTraces::draw (g, trace, endX, getHeight(), colour,
                      detailMode ? WaveTraces::Style::filled : WaveTraces::Style::mirroredFill);
}

void KivWaveAreaComponent::drawMessage (juce::Graphics& g, const juce::String& line1, const juce::String& line2)
{
    const auto text = findColour (KivColourIds::textColourId);
    juce::AttributedString first;
    KivGraphicHelper::setTextWithFallbackFont (first, line1,
                                               KivGraphicHelper::getFont (20.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    first.setColour (text);
    first.setJustification (juce::Justification::centred);
    first.draw (g, getLocalBounds().toFloat());

    g.setColour (text);
    g.setFont (KivGraphicHelper::getFont (16.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    // The rectangle has the full size but is moved down by 24, so the second line is centred 24
    // pixels below the first.
    g.drawText (line2, juce::Rectangle<int> (0, 24, getWidth(), getHeight()), juce::Justification::centred, true);
}
