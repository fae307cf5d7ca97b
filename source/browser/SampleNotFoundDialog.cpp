/*
 * Lists the zones whose sample file is missing, one row each, and relinks them to a file or from a
 * folder the user picks. A row's button goes through ISetDataProvider to the dialog, which changes
 * the zone under the mapping store's lock and then posts a rebuild by updateList(). A folder
 * search goes from startSearch() to a thread and comes back as a posted message to
 * searchFinished(), which relinks, reports and rebuilds. Zone pointers are kept while choosers are
 * open, so the dialog looks them up with layerOf() before it reads or writes through them.
 */
#include "browser/SampleNotFoundDialog.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"
#include "samples/NativeFileNames.h"
#include "state/ProgramFileList.h"
#include "state/PropertyKeys.h"
#include "state/SearchSamplesInDirectoryThread.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
const juce::String searchingText ("Please wait. Search in progress...");
const int openFolders = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
const int openFiles = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

juce::Colour schemeBackground (const juce::Component& c)
{
    return c.findColour (KivColourIds::backgroundColourId);
}

/** Each channel moved toward white: c becomes 255 - (255 - c) / (1 + amount). */
juce::Colour brightened (juce::Colour colour, float amount)
{
    // The cast cuts the fraction off: with amount 0.3 a channel of 100 becomes 255 - 155 / 1.3 =
    // 135.8, so 135. White stays 255, and no amount of zero or more leaves the range of a byte.
    auto channel = [amount] (juce::uint8 c) { return (juce::uint8) (255.0f - (255.0f - (float) c) / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()), colour.getAlpha());
}

/** Each channel darkened: c becomes c / (1 + amount). */
juce::Colour darkened (juce::Colour colour, float amount)
{
    // With amount 0.2 a channel of 100 becomes 83.3, so 83; black stays 0.
    auto channel = [amount] (juce::uint8 c) { return (juce::uint8) ((float) c / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()), colour.getAlpha());
}

/** The lines that say what a search did. */
juce::StringArray reportOf (const std::vector<RelinkedZone>& relinked,
                            const std::vector<SearchSamplesInDirectoryThread::Match>& matches)
{
    juce::StringArray lines;
    // Layers and zones count from 0 in the data and are shown as letters and from 1: layer 1,
    // index 0 reads "Layer B, zone 1".
    for (const auto& zone : relinked)
        lines.add ("Layer " + juce::String::charToString ((juce::juce_wchar) ('A' + zone.layer)) + ", zone "
                   + juce::String (zone.index + 1) + ": " + fileNameOfStoredPath (zone.from) + " relinked to "
                   + zone.to.getFullPathName());
    // Asks only for a passed-over name, so a match can add this line whether or not a zone was
    // relinked by it. The line must end with the note: SampleNotFoundList::setReport() knows such
    // lines by their ending.
    for (const auto& match : matches)
        if (match.unstorable.isNotEmpty())
            lines.add (match.wantedName + ": passed over " + match.unstorable + " " + NativeFileNames::unstorableNote());
    return lines;
}

/** Posted by a search thread when its walk has ended. */
struct SearchFinishedMessage : public juce::Message
{
    // The number lets searchFinished() tell the running search from one that was replaced after it
    // had posted its end.
    explicit SearchFinishedMessage (int g) : generation (g) {}
    const int generation;
};
} // namespace

//==============================================================================
void MySpecialLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is edited its text editor shows the text, so drawing it here as well would
    // double it.
    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        juce::AttributedString text;
        KivGraphicHelper::setTextWithFallbackFont (text, label.getText(), font);
        text.setJustification (label.getJustificationType());
        // The colour comes from the shared look-and-feel, not from the label. Path labels are
        // disabled, yet their text is drawn at full strength; only the outline below is halved in
        // alpha.
        auto colour = KivLookAndFeel::getInstance()->findColour (juce::Label::textColourId);
        text.setColour (colour);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        text.draw (g, area.toFloat());
    }

    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}

//==============================================================================
SampleNotFoundEntry::SampleNotFoundEntry (MappedSample* z, const juce::String& path, ISetDataProvider& p)
    : zone (z), provider (p)
{
    pathLabel.setText (path, juce::dontSendNotification);
    pathLabel.setEnabled (false);
    // The look is shared by pointer, not owned by the label: labelLook has to live as long as the
    // label uses it.
    pathLabel.setLookAndFeel (&labelLook);
    addAndMakeVisible (pathLabel);
    for (auto* button : { &removeButton, &browseButton, &browseFolderButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
}

SampleNotFoundEntry::~SampleNotFoundEntry()
{
    // Detached before the members are destroyed, as JUCE requires of a look-and-feel that is about
    // to go.
    pathLabel.setLookAndFeel (nullptr);
}

void SampleNotFoundEntry::buttonClicked (juce::Button* button)
{
    // The buttons act on press: the release reports the state off.
    if (! button->getToggleState())
        return;
    if (button == &removeButton)
        provider.clearSample (zone); // may delete this row
    else if (button == &browseButton)
        provider.browseSample (zone);
    else if (button == &browseFolderButton)
        provider.browseFolderSample (zone);
}

void SampleNotFoundEntry::paint (juce::Graphics& g)
{
    g.fillAll (brightened (schemeBackground (*this), 0.3f));
}

void SampleNotFoundEntry::resized()
{
    // The 412 pixels hold three buttons of 130, each with a gap of 4 before it, and 10 left at the
    // right edge. At a width of 800 the label ends at 388 and the buttons start at 392, 526 and
    // 660.
    pathLabel.setBounds (0, 0, getWidth() - 412, 24);
    int x = pathLabel.getRight();
    for (auto* button : { &removeButton, &browseButton, &browseFolderButton })
    {
        button->setBounds (x + 4, 0, 130, 24);
        x = button->getRight();
    }
}

//==============================================================================
SampleNotFoundList::~SampleNotFoundList()
{
    // The labels draw with reportLook, which is declared after them and so is destroyed before
    // them. They have to go first, here.
    report.clear();
}

void SampleNotFoundList::paint (juce::Graphics& g)
{
    // The list is darker than the scheme's background and its rows are lighter, so the 2 pixels
    // left between report labels show as lines.
    g.fillAll (darkened (schemeBackground (*this), 0.2f));
}

void SampleNotFoundList::resized()
{
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, SampleNotFoundEntry::rowHeight * i, getWidth(), SampleNotFoundEntry::rowHeight);
    // Report lines continue the rows' grid: with 2 rows the first line starts at 52.
    for (int i = 0; i < report.size(); ++i)
        report[i]->setBounds (0, SampleNotFoundEntry::rowHeight * (rows.size() + i), getWidth(), SampleNotFoundEntry::rowHeight - 2);
}

void SampleNotFoundList::setReport (const juce::StringArray& lines)
{
    report.clear();
    for (const auto& line : lines)
    {
        auto* label = report.add (new juce::Label ({}, line));
        label->setLookAndFeel (&reportLook);
        // A long path is cut short in the line: the tooltip shows it whole.
        const bool unstorable = line.endsWith (NativeFileNames::unstorableNote());
        // The explanation is added only for a passed-over file; a relinked line has just its own
        // text as tooltip.
        label->setTooltip (unstorable ? line + "\n" + NativeFileNames::unstorableExplanation() : line);
        addAndMakeVisible (label);
    }
    // Called directly, since new labels do not change the list's own size and nothing else here
    // would place them.
    resized();
}

//==============================================================================
struct SampleNotFoundDialog::Search
{
    std::unique_ptr<SearchSamplesInDirectoryThread> thread;
    MappedSample* zone = nullptr; // the one zone looked for, or null for every missing one
    // Taken from searchGeneration, which is raised first, so a started search has 1 or more.
    int generation = 0;
};

SampleNotFoundDialog::SampleNotFoundDialog (KivCore* c, juce::Component* owner)
    : core (c), parent (owner)
{
    setAlwaysOnTop (true);
    title.setText ("One or more samples not found. Please try to fix this:", juce::dontSendNotification);
    addAndMakeVisible (title);
    addAndMakeVisible (info);
    for (auto* button : { &findButton, &okButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
    // False: the list is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);
    setVisible (false);
}

SampleNotFoundDialog::~SampleNotFoundDialog()
{
    // The walk stops at its next entry; nothing it found is used.
    search.reset();
    list.rows.clear();
    list.setReport ({});
    deleteMissingSampleEntries (missing);
}

bool SampleNotFoundDialog::isSearching() const
{
    // Stays true after the walk has ended, until the posted message is handled and
    // searchFinished() lets the search go.
    return search != nullptr;
}

int SampleNotFoundDialog::layerOf (const MappedSample* zone) const
{
    // -1 stands for no core, no zone, or a zone that is in no layer. Callers that go on to use the
    // zone hold the store's lock around both this check and the use, or the zone could leave its
    // layer in between.
    if (core == nullptr || zone == nullptr)
        return -1;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
        if (store.containsMapping (layer, zone))
            return layer;
    return -1;
}

void SampleNotFoundDialog::updateList()
{
    ++updateCount;
    // Deletes the row components, so a row's button handler must not get here directly;
    // browseSample() and clearSample() post the call instead.
    list.rows.clear();
    deleteMissingSampleEntries (missing);

    if (core != nullptr)
        core->collectMissingSamples (missing);

    auto& store = core->getAudioDataLoader()->getMappingStore();
    for (auto* entry : missing)
    {
        juce::String path;
        {
            // The lock covers the check and the copy of the path, and is released before the row
            // is built. A zone that has left its layer since it was collected gets no row.
            const juce::ScopedLock sl (store.getLock());
            if (layerOf (entry->zone) < 0)
                continue;
            path = entry->zone->url;
        }
        list.addAndMakeVisible (list.rows.add (new SampleNotFoundEntry (entry->zone, path, *this)));
    }
    // The list's height follows from the number of rows, so it is set anew after each rebuild.
    resized();

    auto* paramHelper = core->getParamHelper();
    if (list.rows.isEmpty())
    {
        paramHelper->allSamplesFound = true;
        // What the last search did stays in view until "OK".
        if (report.isEmpty())
            close();
    }
    else
    {
        paramHelper->overlayOpen = true;
    }
}

void SampleNotFoundDialog::setReport (const juce::StringArray& lines)
{
    // This copy is what updateList() tests before it closes the dialog, and what getReport()
    // returns; the list makes its own labels from the same lines.
    report = lines;
    list.setReport (lines);
    resized();
}

void SampleNotFoundDialog::close()
{
    // A report left here would keep a later updateList() without rows from closing the dialog.
    setReport ({});
    // The dialog may have no parent or not be its child at this moment; the flags below are set
    // all the same.
    if (parent != nullptr && parent->getIndexOfChildComponent (this) >= 0)
        parent->removeChildComponent (this);
    setVisible (false);
    core->getParamHelper()->overlayOpen = false;
    core->getParams()->missingSampleDialogFlag = true;
}

void SampleNotFoundDialog::buttonClicked (juce::Button* button)
{
    if (! button->getToggleState())
        return;

    if (button == &okButton)
    {
        close();
        // "OK" also closes with zones still missing, and then allSamplesFound is left as it was.
        // close() does not touch the missing entries, so they can be asked afterwards.
        if (missing.isEmpty())
            core->getParamHelper()->allSamplesFound = true;
    }
    else if (button == &findButton)
    {
        auto* settings = core->getProperties();
        juce::File start;
        // The remembered folder is used only if it still exists; otherwise the start stays an
        // empty File.
        if (const auto folder = settings->getDirectory (PropertyKeys::sampleNotFoundDirectory); folder.isDirectory())
            start = folder;
        // The chooser can answer after the dialog has been deleted; the pointer is null then and
        // the answer is dropped.
        juce::Component::SafePointer<SampleNotFoundDialog> self (this);
        chooser.launch ({ "Open Directory", start, {}, openFolders }, [self] (const juce::File& folder) {
            if (self != nullptr && folder.getFullPathName().isNotEmpty())
                self->browseForSampleDirectory (folder);
        });
    }
}

void SampleNotFoundDialog::browseForSampleDirectory (const juce::File& folder)
{
    // The zones as they are now: the rows may be older.
    startSearch (folder, wantedNamesOf (*core->getAudioDataLoader()), nullptr);
}

void SampleNotFoundDialog::browseSample (MappedSample* zone)
{
    juce::Component::SafePointer<SampleNotFoundDialog> self (this);
    chooser.launch ({ "Open Directory", {}, filePatterns[0], openFiles }, [self, zone] (const juce::File& file) {
        if (self == nullptr || file.getFullPathName().isEmpty())
            return;
        // A path that cannot be stored is refused before the zone is touched: it keeps its old
        // path and its row, and the report names the file.
        if (! NativeFileNames::isStorable (file.getFullPathName()))
        {
            const auto shown = NativeFileNames::fromNative (NativeFileNames::toNative (file.getFullPathName())).text;
            self->setReport ({ shown + " " + NativeFileNames::unstorableNote() });
            return;
        }
        auto* loader = self->core->getAudioDataLoader();
        {
            // Held from the check to the end of the load, so that the zone cannot be removed
            // between them.
            const juce::ScopedLock sl (loader->getMappingStore().getLock());
            // The zone may have gone with a preset loaded since the row was made.
            if (self->layerOf (zone) < 0)
                return;
            zone->url = file.getFullPathName();
            zone->isromsample = 0;
            // A relinked zone keeps its range and loop; only its file changes.
            loader->loadSampleOrRom (file.getFullPathName(), zone, false);
        }
        // Later: the row whose button was pressed is deleted by the rebuild.
        juce::MessageManager::callAsync ([self] {
            // The dialog may also be deleted between the posting and this call, hence a second
            // check.
            if (self != nullptr)
                self->updateList();
        });
    });
}

void SampleNotFoundDialog::browseFolderSample (MappedSample* zone)
{
    juce::Component::SafePointer<SampleNotFoundDialog> self (this);
    chooser.launch ({ "Open Directory", {}, {}, openFolders }, [self, zone] (const juce::File& folder) {
        if (self == nullptr || folder.getFullPathName().isEmpty())
            return;
        const auto names = wantedNamesOf (*self->core->getAudioDataLoader(), zone);
        // Checked here because startSearch() stops a running search before it looks at the names:
        // without names this choice leaves that search alone.
        if (! names.isEmpty())
            self->startSearch (folder, names, zone);
    });
}

void SampleNotFoundDialog::clearSample (MappedSample* zone)
{
    auto* loader = core->getAudioDataLoader();
    {
        const juce::ScopedLock sl (loader->getMappingStore().getLock());
        // A zone that has gone is not touched, but the rebuild below is posted in either case, so
        // that its outdated row disappears.
        if (layerOf (zone) >= 0)
        {
            zone->url = {};
            loader->loadSample (juce::File(), zone, true);
        }
    }
    // Later: the row whose button is pressing is deleted by the rebuild.
    juce::Component::SafePointer<SampleNotFoundDialog> self (this);
    juce::MessageManager::callAsync ([self] {
        if (self != nullptr)
            self->updateList();
    });
}

void SampleNotFoundDialog::startSearch (const juce::File& folder, juce::StringArray names, MappedSample* zone)
{
    // One search at a time: a new one replaces the running one.
    search.reset();
    if (names.isEmpty())
        return;

    info.setText (searchingText, juce::dontSendNotification);
    setReport ({});
    // Both kinds of folder search remember their folder, and the find button starts there next
    // time.
    core->getProperties()->setSampleNotFoundDirectory (folder);

    auto next = std::make_unique<Search>();
    next->zone = zone;
    // If search 1 posts its end just before search 2 replaces it, the late message still carries 1
    // and is ignored.
    next->generation = ++searchGeneration;
    // A copy for the callback, which runs on the search thread and so must not read the dialog's
    // search member.
    const int generation = next->generation;
    auto probe = SearchSamplesInDirectoryThread::decodesIn (core->getAudioDataLoader()->getMappingStore());
    next->thread = std::make_unique<SearchSamplesInDirectoryThread> (folder, names, std::move (probe), [this, generation] {
        // On the search thread; the destructor joins it before this goes.
        postMessage (new SearchFinishedMessage (generation));
    });
    search = std::move (next);
    search->thread->startThread();
}

void SampleNotFoundDialog::handleMessage (const juce::Message& message)
{
    if (auto* finished = dynamic_cast<const SearchFinishedMessage*> (&message))
        searchFinished (finished->generation);
}

void SampleNotFoundDialog::searchFinished (int generation)
{
    // The end of a replaced search: its matches went with it.
    if (search == nullptr || search->generation != generation)
        return;

    // -1 waits without a time limit. The matches are read only after the thread has stopped, so it
    // cannot be writing them.
    search->thread->stopThread (-1); // its walk is over; it is returning
    const auto matches = search->thread->getMatches();
    // Before the reset, since the zone looked for is kept in the search. Null relinks every
    // missing zone that a match fits.
    const auto relinked = relinkMissingZones (*core->getAudioDataLoader(), matches, search->zone);
    search.reset();

    // Before updateList(), which closes the dialog when no row is left and the report is empty. In
    // the other order a search that found everything would close it before its report was seen.
    setReport (reportOf (relinked, matches));
    updateList();
    info.setText ({}, juce::dontSendNotification);
}

//==============================================================================
void SampleNotFoundDialog::paint (juce::Graphics& g)
{
    g.fillAll (brightened (schemeBackground (*this), 0.1f));
}

void SampleNotFoundDialog::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    title.setBounds (20, 20, 380, 20);
    info.setBounds (430, 20, 380, 20);
    // Ends at w - 30, in line with the right edge of the viewport.
    findButton.setBounds (w - 400, 22, 370, 24);
    okButton.setBounds (w / 2 - 40, h - 50, 80, 24);
    viewport.setBounds (30, 50, w - 60, h - 120);
    // One row taller than its lines: 3 rows and 1 report line give 26 * 5 = 130 pixels. The
    // viewport scrolls when that is more than its own height.
    list.setSize (w - 60, SampleNotFoundEntry::rowHeight * (list.getNumLines() + 1));
}
