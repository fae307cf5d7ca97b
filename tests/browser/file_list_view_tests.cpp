// The file list of a long folder: what the viewport shows is every row in
// view, in its place, painted as that row alone paints, whether the list was
// scrolled, resized, moved through by keys or rebuilt with a file to select;
// and row components exist only near the view.
#include <gtest/gtest.h>

#include <map>

#include "NavigationFixture.h"
#include "widgets/KivColourIds.h"

using namespace browsertest;

namespace
{
constexpr int numFolders = 5, numFiles = 600, numRows = numFolders + numFiles;

struct LongListFixture : public NavigationFixture
{
    LongListFixture() { folder = folderWith ("long", numbered ("s ", numFiles, ".wav"), numbered ("dir ", numFolders, "")); }

    /** Folders first, then files, each in natural order; nothing hidden, so a row's scan position is its index. */
    static juce::String nameOfRow (int i) { return i < numFolders ? "dir " + juce::String (i) : "s " + juce::String (i - numFolders) + ".wav"; }

    /** Checks the components and the pixels of the view, with `marked` the row shown selected (-1 none). */
    void expectViewShows (int marked, const juce::String& where)
    {
        SCOPED_TRACE (where.toStdString());
        auto& list = navigation->getFileList();
        auto& viewport = navigation->getViewport();
        ASSERT_EQ (list.getNumRows(), numRows);
        ASSERT_EQ (list.getHeight(), 24 * numRows);
        const auto view = viewport.getViewArea();
        ASSERT_FALSE (view.isEmpty());
        const int first = view.getY() / 24, end = (view.getBottom() + 23) / 24;

        std::map<int, KivFileListEntryComponent*> components;
        for (auto* child : list.getChildren())
        {
            auto* row = dynamic_cast<KivFileListEntryComponent*> (child);
            ASSERT_NE (row, nullptr);
            const int i = row->getY() / 24;
            components[i] = row;
            EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 24 * i, list.getWidth(), 24)) << "row " << i;
            EXPECT_EQ (row->getFile(), folder.getChildFile (nameOfRow (i))) << "row " << i;
            EXPECT_EQ (row->getScanIndex(), i);
            EXPECT_EQ (row->isFolderRow(), i < numFolders) << "row " << i;
            EXPECT_EQ (row->isSelected(), i == marked) << "row " << i;
        }
        for (int i = first; i < end; ++i)
            EXPECT_EQ (components.count (i), 1u) << "row " << i << " is in view";
        EXPECT_LE ((int) components.size(), 3 * (end - first)) << "row components only near the view";

        // The view as it paints, against each row in view painted alone.
        const juce::Rectangle<int> area (0, 0, viewport.getViewWidth(), viewport.getViewHeight());
        const auto shown = viewport.createComponentSnapshot (area);
        juce::Image expected (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (expected);
            g.fillAll (list.findColour (KivColourIds::backgroundColourId));
            for (int i = first; i < end; ++i)
            {
                KivFileListEntryComponent alone (folder.getChildFile (nameOfRow (i)), list, i, i < numFolders);
                alone.setBounds (0, 0, list.getWidth(), 24);
                alone.setSelected (i == marked);
                g.drawImageAt (alone.createComponentSnapshot (alone.getLocalBounds()), 0, 24 * i - view.getY());
            }
        }
        // Icons drawn at another offset may round a few edge pixels
        // otherwise; a missing, misplaced, wrongly shaded or wrongly marked
        // row differs across its whole width.
        for (int i = first; i < end; ++i)
        {
            int differing = 0;
            for (int y = juce::jmax (0, 24 * i - view.getY()); y < juce::jmin (area.getHeight(), 24 * (i + 1) - view.getY()); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto a = shown.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                    if (std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2
                        || std::abs (a.getBlue() - b.getBlue()) > 2 || a.getAlpha() != b.getAlpha())
                        ++differing;
                }
            EXPECT_LE (differing, 8) << "pixels of row " << i;
        }
    }

    juce::File folder;
};
} // namespace

TEST_F (LongListFixture, ScrollingAndResizingShowEveryRowInView)
{
    ASSERT_NO_FATAL_FAILURE (show (folder));
    auto& viewport = navigation->getViewport();
    expectViewShows (-1, "top");

    struct Step { int y; const char* where; };
    for (const auto& s : { Step { 24 * 300 + 7, "middle, between rows" }, Step { 24 * 301, "one row on" },
                           Step { 1 << 20, "bottom" }, Step { 24 * 2, "near the top" } })
    {
        viewport.setViewPosition (0, s.y);
        expectViewShows (-1, s.where);
    }

    navigation->setSize (312, 900);
    expectViewShows (-1, "taller");
    viewport.setViewPosition (0, 24 * 500 + 13);
    navigation->setSize (312, 300);
    expectViewShows (-1, "shorter, further down");
}

TEST_F (LongListFixture, TheMarkedRowScrollsIntoViewAndStaysMarkedWhereverItComesBack)
{
    // The rebuild marks the file to select and scrolls to it.
    ASSERT_NO_FATAL_FAILURE (show (folder, folder.getChildFile ("s 400.wav")));
    auto& list = navigation->getFileList();
    auto& viewport = navigation->getViewport();
    EXPECT_EQ (list.getSelectionIndex(), 405);
    expectViewShows (405, "file to select");

    using K = juce::KeyPress;
    const int page = viewport.getViewHeight() / 24;
    EXPECT_TRUE (list.keyPressed (K (K::pageDownKey)));
    EXPECT_EQ (list.getSelectionIndex(), 405 + page);
    expectViewShows (405 + page, "page down");

    list.selectIndex (1 << 20);
    EXPECT_EQ (list.getSelectionIndex(), numRows - 1);
    expectViewShows (numRows - 1, "last row");

    viewport.setViewPosition (0, 0);
    expectViewShows (numRows - 1, "scrolled away from the mark");
    viewport.setViewPosition (0, 1 << 20);
    expectViewShows (numRows - 1, "scrolled back to it");

    EXPECT_TRUE (list.keyPressed (K (K::upKey)));
    viewport.setViewPosition (0, 0);
    EXPECT_TRUE (list.keyPressed (K (K::downKey)));
    EXPECT_EQ (list.getSelectionIndex(), numRows - 1);
    expectViewShows (numRows - 1, "down from a row out of view");

    // A rebuild without a file to select marks nothing; the selection starts over at the first row.
    ASSERT_NO_FATAL_FAILURE (show (folder));
    EXPECT_EQ (list.getSelectionIndex(), 0);
    expectViewShows (-1, "rebuilt");
}
