// The Windows build renders the benchmark rows as the Linux build does: each
// row's fingerprinted second (tests/common/FingerprintRender.h), rendered here
// under Wine by the program's own code, cross-built, is set beside the Linux
// build's render of the same row. The difference must stay below -70 dB of the
// signal (rms over rms, both channels); whether the bits are the same is
// recorded with the figures (the C libraries' sin, tan and exp may round
// differently, the compilers and their flags are the same). Where the engine
// runs its lane kernels wider than SSE2, the rows are rendered at SSE2 too.
//
// KIV_SCENARIO_AUDIO names a folder (as Z:/...) whose "linux" folder holds the
// Linux renders (kiv_scenario_render); the Windows renders go into its
// "windows" (and "windows-sse2") folder. tests/windows/run-wine-tests.sh sets it up.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/FingerprintRender.h"

namespace
{
constexpr double limitDecibels = -70.0;

juce::File audioFolder()
{
    const char* folder = std::getenv ("KIV_SCENARIO_AUDIO");
    if (folder == nullptr || *folder == 0)
        return {};
    return juce::File (juce::String (folder).replaceCharacter ('/', '\\'));
}

juce::String figure (double decibels)
{
    if (std::isinf (decibels))
        return decibels < 0 ? "-inf" : "inf";
    return juce::String (decibels, 1);
}
} // namespace

TEST (WindowsScenarios, EveryBenchmarkRowSoundsAsInTheLinuxBuild)
{
    const auto folder = audioFolder();
    ASSERT_TRUE (folder.isDirectory()) << "KIV_SCENARIO_AUDIO must name the folder of the Linux renders";
    const auto linuxFolder = folder.getChildFile ("linux");
    const auto linuxLanes = linuxFolder.getChildFile ("lanes.txt").loadFileAsString().trim();
    RecordProperty ("linux_lanes", linuxLanes.toStdString());
    RecordProperty ("windows_lanes", lanes::nameOf (lanes::activePath()));

    // The width the engine chooses here, and the SSE2 baseline beside it
    // where that is another: both must sound as the Linux build does.
    std::vector<kivscenario::LaneWidth> widths { kivscenario::LaneWidth::chosen };
    if (lanes::activePath() != lanes::Path::sse2)
        widths.push_back (kivscenario::LaneWidth::sse2);

    int identicalRenders = 0, renders = 0;
    for (const auto width : widths)
    {
        const bool baseline = width == kivscenario::LaneWidth::sse2;
        const auto windowsFolder = folder.getChildFile (baseline ? "windows-sse2" : "windows");
        windowsFolder.deleteRecursively();
        ASSERT_TRUE (windowsFolder.createDirectory());

        for (const auto& row : kivscenario::fingerprintRows())
        {
            const juce::String name = juce::String (row.name) + (baseline ? "_sse2" : "");
            SCOPED_TRACE (name);
            const auto scenario = kivscenario::scenarioOf (row.scenario);
            const auto fileName = kivscenario::audioFileName (scenario, row.phase);

            ASSERT_TRUE (kivscenario::renderInFreshProcess (row, windowsFolder, width)) << "the rendering process failed";

            std::vector<float> linuxAudio, windowsAudio;
            ASSERT_TRUE (kivscenario::readAudio (linuxFolder.getChildFile (fileName), linuxAudio))
                << "no Linux render of " << fileName;
            ASSERT_TRUE (kivscenario::readAudio (windowsFolder.getChildFile (fileName), windowsAudio));
            ASSERT_EQ (linuxAudio.size(), (size_t) (2 * kivscenario::repFrames));

            const auto d = kivscenario::compareAudio (linuxAudio, windowsAudio);
            ASSERT_TRUE (d.sameLength);
            RecordProperty ((name + "_difference_db").toStdString(), figure (d.decibels()).toStdString());
            RecordProperty ((name + "_bits_identical").toStdString(), d.identical ? 1 : 0);
            RecordProperty ((name + "_largest_difference").toStdString(), juce::String (d.largest, 9).toStdString());
            std::cout << name << ": " << (d.identical ? "bits identical" : "bits differ") << " with the Linux build ("
                      << linuxLanes << "), difference " << figure (d.decibels()) << " dB of the signal (rms "
                      << d.signalRms << "), largest " << d.largest << std::endl;
            identicalRenders += d.identical ? 1 : 0;
            ++renders;

            // A held note sounds: two silent renders would agree on nothing.
            if (row.phase == kivscenario::Phase::held && scenario.numNotes > 0)
            {
                EXPECT_GT (d.signalRms, 1.0e-3);
            }
            EXPECT_LT (d.decibels(), limitDecibels);
        }
    }
    RecordProperty ("renders_bits_identical", (juce::String (identicalRenders) + " of " + juce::String (renders)).toStdString());
}

int main (int argc, char** argv)
{
    if (const int requested = kivscenario::handleRenderRequest (argc, argv); requested >= 0)
        return requested;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
