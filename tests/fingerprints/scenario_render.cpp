// Usage: kiv_scenario_render <folder> [row...]
// Renders the fingerprinted second of each benchmark row (all of them, or the
// rows named) into the folder, each in a fresh process of this program, and
// prints one line per row: its name, the hash of its bits, its level and the
// engine's lane width (lanes.txt in the folder names it too; KIV_LANES=sse2
// holds it at the baseline). The Windows tests compare these files with the
// Windows build's own (tests/windows/host/windows_scenario_tests.cpp);
// scripts/bench_compare_audio.py compares two folders by hand.

#include <cstdio>
#include <vector>

#include "common/FingerprintRender.h"

int main (int argc, char** argv)
{
    if (const int requested = kivscenario::handleRenderRequest (argc, argv); requested >= 0)
        return requested;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <folder> [row...]\n", argv[0]);
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    std::vector<const kivscenario::FingerprintRow*> rows;
    for (int i = 2; i < argc; ++i)
    {
        const auto* row = kivscenario::findFingerprintRow (argv[i]);
        if (row == nullptr)
        {
            std::fprintf (stderr, "no row named %s\n", argv[i]);
            return 2;
        }
        rows.push_back (row);
    }
    if (rows.empty())
        for (const auto& row : kivscenario::fingerprintRows())
            rows.push_back (&row);

    bool ok = folder.createDirectory().wasOk()
              && folder.getChildFile ("lanes.txt").replaceWithText (lanes::nameOf (lanes::activePath()));
    for (const auto* row : rows)
        if (! kivscenario::renderInFreshProcess (*row, folder))
        {
            std::fprintf (stderr, "%s: the rendering process failed\n", row->name);
            ok = false;
        }
    return ok ? 0 : 1;
}
