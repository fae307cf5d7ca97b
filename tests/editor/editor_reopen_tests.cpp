// The editor closed and opened again in the same process, as a host does when
// the user closes the plug-in's window and opens it again: what the new window
// reuses of the last one's instead of making it anew. Counted, never timed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include "EditorWindow.h"
#include "widgets/KivLookAndFeel.h"

using namespace editortest;

namespace
{
/** The System V shared memory segments this process made and still holds,
    by id: on an X server with MIT-SHM, the images windows paint into. */
std::set<long> ownSharedMemorySegments()
{
    std::set<long> ids;
    std::ifstream in ("/proc/sysvipc/shm");
    std::string line;
    std::getline (in, line); // the column names
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        long key = 0, id = 0, permissions = 0, creator = 0;
        unsigned long long size = 0;
        if (fields >> key >> id >> permissions >> size >> creator && creator == (long) ::getpid())
            ids.insert (id);
    }
    return ids;
}

struct ReopenFixture : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
    }
};
} // namespace

// A new window image is new shared memory, whose pages cost more to touch for
// the first time than the whole paint: the window opened again paints into
// the image the closed one left (a menu closed meanwhile does not take its
// place), and shows what the editor paints, nothing of the last window.
TEST_F (ReopenFixture, AWindowOpenedAgainPaintsIntoTheImageTheClosedOneLeft)
{
    showWindow();
    grabWhenStill();
    const auto segmentsOfTheFirst = ownSharedMemorySegments();
    if (segmentsOfTheFirst.empty())
        GTEST_SKIP() << "the X server paints without shared memory (no MIT-SHM)";

    for (int pass = 0; pass < 2; ++pass)
    {
        close();
        if (pass == 1)
        {
            // A menu shown and closed meanwhile leaves the window's image kept.
            juce::Component menu;
            menu.setOpaque (true);
            menu.setSize (200, 100);
            menu.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            menu.setVisible (true);
            menu.getPeer()->performAnyPendingRepaintsNow();
            menu.removeFromDesktop();
        }
        showWindow();

        // What the window shows is the editor as it paints itself now: none
        // of the last window's pixels and no stray format. A control the
        // editor repaints meanwhile (its look as the pointer leaves) reaches
        // the window late on a busy machine: the picture is the first that
        // matches, within the watchdog; one that keeps old pixels never does.
        int differing = -1;
        juce::Rectangle<int> where;
        const auto matches = [&] (const kivtest::WindowPixels& pixels) {
            const auto painted = editor->createComponentSnapshot (editor->getLocalBounds());
            differing = -1;
            if (pixels.width != painted.getWidth() || pixels.height != painted.getHeight())
                return false;
            differing = 0;
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    if (pixels.at (x, y) != painted.getPixelAt (x, y).getARGB())
                        where = differing++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            return differing == 0;
        };
        const auto shown = grabShowing (matches, "reopen_window_again_" + juce::String (pass));
        for (const auto id : ownSharedMemorySegments())
            EXPECT_EQ (segmentsOfTheFirst.count (id), 1u) << "pass " << pass << ": segment " << id << " is new";
        matches (shown);
        EXPECT_EQ (differing, 0) << "pass " << pass << ": the window differs from the editor's paint in " << where.toString()
                                 << " (-1: not the editor's size)";
    }
}

// The faces the editor's text is set in are loaded once: an editor opened
// again finds the last one's faces (and the glyphs drawn with them), unless
// another look became the default meanwhile, whose faces are not the editor's.
TEST (EditorReopen, AnEditorOpenedAgainSetsItsTextInTheFacesTheLastOneLoaded)
{
    EditorSession session;
    session.open();
    const auto face = juce::Font (13.0f).getTypefacePtr();
    const auto faceName = face->getName();
    session.close();

    session.open();
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr().get(), face.get()) << "the face loaded again";
    session.close();

    juce::LookAndFeel_V4 another;
    juce::LookAndFeel::setDefaultLookAndFeel (&another);
    juce::Typeface::clearTypefaceCache();
    ASSERT_NE (juce::Font (13.0f).getTypefacePtr()->getName(), faceName) << "another look's face";
    session.open();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), KivLookAndFeel::getInstance());
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), faceName) << "the editor's face again";
}
