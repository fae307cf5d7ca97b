/*
 * Checks how restoring a program from XML changes a processor's parameters. Apart from the last
 * test, which calls static lookups only, the tests follow one path: put a KivCore into a known
 * state, build a small document, restore it and wait for the jobs, then read the parameters back.
 * State held before the restore matters as much as the document, since locks, the tuning lock and
 * a path already set decide what gets through. Starting values, stored values and expected results
 * are therefore kept apart, so that a kept value, a loaded one and a reset one can be told from
 * each other.
 */
#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "state/PresetHelper.h"

using namespace statefixtures;
namespace id = ParameterIds;

namespace
{
/** A document whose program element holds only the given attributes. */
juce::XmlElement documentWith (std::initializer_list<std::pair<juce::String, juce::String>> attributes,
                               const juce::String& version = "11")
{
    juce::XmlElement root ("kiv");
    // The version decides which upgrades run on the stored values. The default, 11, runs none, so
    // tests that leave it out see their numbers arrive unchanged.
    root.setAttribute ("version", version);
    // Both elements belong to root, which deletes them, so this pointer is good only as long as
    // root's tree.
    auto* program = root.createNewChildElement ("programs")->createNewChildElement ("program");
    for (const auto& [name, text] : attributes)
        program->setAttribute (name, text);
    return root;
}

// Takes the document by value, so it stays alive until the wait is over. A failed assertion here
// leaves only this function: the calling test goes on and its own checks still run.
void apply (KivCore& core, juce::XmlElement document)
{
    core.restoreFromXml (&document, {}, {});
    ASSERT_TRUE (waitForJobs (core));
}
} // namespace

TEST (ProgramApplication, EachLockKeepsExactlyItsSection)
{
    // One protected parameter per lock, and one parameter next to it that no lock protects.
    const struct
    {
        const juce::String& lock;
        const juce::String& guarded;
    } rows[] = {
        { id::masterlock, id::volume },         { id::filterlock, id::filtercutoff },
        { id::matrixlock, id::parammodmatrix2 }, { id::daclock, id::samplejitter },
        { id::eqlock, id::effecteqhp },         { id::delaylock, id::effectdelaytime },
        { id::reverblock, id::effectreverbsize }, { id::choruslock, id::chorustwo },
    };

    for (const auto& row : rows)
    {
        // A new instance for each row, so a lock switched on for one section cannot hide a fault
        // in the next.
        KivCore core;
        set (core, row.lock, 1.0f);
        set (core, row.guarded, 0.3f);
        // The document also tries to switch the lock off. If that took effect before the guarded
        // value was read, 0.8 would replace 0.3.
        apply (core, documentWith ({ { row.guarded, "0.8" }, { id::lforate2, "0.9" }, { row.lock, "0" } }));
        EXPECT_FLOAT_EQ (value (core, row.guarded), 0.3f) << row.lock;
        EXPECT_FLOAT_EQ (value (core, id::lforate2), 0.9f) << "unprotected, under " << row.lock;
        EXPECT_FLOAT_EQ (value (core, row.lock), 1.0f) << "a document never changes a lock";

        // The same instance the other way round: with the lock off, 0.8 must arrive although the
        // document asks for the lock to be on.
        set (core, row.lock, 0.0f);
        apply (core, documentWith ({ { row.guarded, "0.8" }, { row.lock, "1" } }));
        EXPECT_FLOAT_EQ (value (core, row.guarded), 0.8f) << row.lock << " off";
        EXPECT_FLOAT_EQ (value (core, row.lock), 0.0f);
    }
}

TEST (ProgramApplication, AnEmptyProgramResetsWhatItAppliesAndNamesNothing)
{
    KivCore core;
    auto& params = *core.getParams();
    // This lock is a field of the tuning state and not a parameter, so it is set directly.
    params.microTuning.tuningLock = true;
    set (core, id::mtsenabled, 1.0f);
    set (core, id::volume, 0.9f);
    set (core, id::highPassb, 0.6f);
    set (core, id::panic, 0.0f);
    params.categoryText = "Pads";

    apply (core, documentWith ({}));
    EXPECT_EQ (params.programName, "Not Saved");
    EXPECT_EQ (params.categoryText, "No category");
    // The expected value comes from the parameter itself, so the test still holds if the default
    // volume changes.
    EXPECT_FLOAT_EQ (value (core, id::volume), parameter (core, id::volume).getDefaultValue());
    EXPECT_FLOAT_EQ (value (core, id::highPassb), 0.0f) << "the reset set ends at 0";
    EXPECT_FLOAT_EQ (value (core, id::mtsenabled), 1.0f) << "the tuning lock keeps MTS-ESP";

    params.microTuning.tuningLock = false;
    // The first restore left highPassb at 0, so the stored 0.7 would show if it were read. The
    // stored 0 for mtsenabled differs from the 1 it held, which proves that it now gets through.
    apply (core, documentWith ({ { id::mtsenabled, "0" }, { id::highPassb, "0.7" } }));
    EXPECT_FLOAT_EQ (value (core, id::mtsenabled), 0.0f);
    EXPECT_FLOAT_EQ (value (core, id::highPassb), 0.0f) << "never read from a program";
}

TEST (ProgramApplication, APresetPathThatIsSetIsKept)
{
    KivCore core;
    core.getParams()->currentPresetPath = "/presets/mine.kivsmpl";
    apply (core, documentWith ({ { "path", "/elsewhere/theirs.kivsmpl" } }));
    EXPECT_EQ (core.getCurrentPresetPath(), "/presets/mine.kivsmpl");

    // Only an empty path lets the document's path in, so the one kept above has to be cleared
    // first.
    core.getParams()->currentPresetPath = juce::String();
    apply (core, documentWith ({ { "path", "/elsewhere/theirs.kivsmpl" } }));
    EXPECT_EQ (core.getCurrentPresetPath(), "/elsewhere/theirs.kivsmpl");
}

TEST (ProgramApplication, OlderDocumentsAreBroughtUpToDate)
{
    struct Case
    {
        const char* version;
        // The list does not own its pairs. They live as long as the cases array because each row
        // is braced in place; a Case copied somewhere that outlives the array would point at dead
        // storage.
        std::initializer_list<std::pair<juce::String, juce::String>> stored;
        const juce::String& identifier;
        float expected;
    };
    // A row checks one parameter, so a document that changes two appears twice. The first row
    // turns a pan of 0.25 into 1 - 0.25 = 0.75, while the same pan stored under version 11 stays
    // at 0.25.
    const Case cases[] = {
        // Pans of 1.0 ran the other way.
        { "1.0", { { id::samplepana, "0.25" } }, id::samplepana, 0.75f },
        // Waveforms: 0.5 steps to 0.25 (2.99), then to floor(1.5) * 0.2 (9.99).
        { "1.0", { { id::lfowaveform1, "0.5" } }, id::lfowaveform1, 0.4f },
        { "9.0", { { id::lfowaveform2, "0.5" } }, id::lfowaveform2, 0.4f },
        { "9.0", {}, id::lfowaveform3, 0.0f },
        // Resampler mode 0.5 at 3.5: k = 3, so the DAC filter goes and the mode becomes 0.4.
        { "3.5", { { id::sampleresamplermode, "0.5" }, { id::sampledacq, "0.9" } }, id::sampleresamplermode, 0.4f },
        { "3.5", { { id::sampleresamplermode, "0.5" }, { id::sampledacq, "0.9" } }, id::sampledacq, 0.0f },
        { "3.5", { { id::sampleresamplermode, "0.8" }, { id::samplebits, "0.2" } }, id::samplebits, 1.0f },
        // Layer filter modes of 4.x: the low-pass parameters hold 0, so every layer becomes 0.2.
        { "4.0", { { id::filtermodec, "0.6" } }, id::filtermodec, 0.2f },
        { "5.5", { { id::filterkeyboardvalue, "0.5" } }, id::filterkeyboardvalue, 0.75f },
        { "1.0", { { id::effectdelayamount, "0.8" } }, id::effectdelayamount, 0.4f },
        // The current version runs no upgrade.
        { "11", { { id::samplepana, "0.25" }, { id::filterkeyboardvalue, "0.5" } }, id::samplepana, 0.25f },
        { "11", { { id::filterkeyboardvalue, "0.5" } }, id::filterkeyboardvalue, 0.5f },
    };

    for (const auto& c : cases)
    {
        KivCore core;
        apply (core, documentWith (c.stored, c.version));
        // Upgraded values are the result of float arithmetic, so they are compared within a
        // tolerance and not bit for bit.
        EXPECT_NEAR (value (core, c.identifier), c.expected, 1e-6f) << "version " << c.version << ", " << c.identifier;
    }
}

TEST (ProgramApplication, UpgradesRespectTheirLocks)
{
    KivCore core;
    set (core, id::delaylock, 1.0f);
    set (core, id::effectdelaytime, 0.3f);
    set (core, id::effectdelayamount, 0.6f);
    // The numbers separate the outcomes for the delay amount: 0.6 means untouched, 0.3 would mean
    // the held value was halved, and 0.45 that the stored 0.9 was loaded and then halved.
    apply (core, documentWith ({ { id::effectdelaytime, "0.9" }, { id::effectdelayamount, "0.9" } }, "1.0"));
    EXPECT_FLOAT_EQ (value (core, id::effectdelaytime), 0.3f);
    EXPECT_FLOAT_EQ (value (core, id::effectdelayamount), 0.6f) << "not halved under the delay lock";

    // Delay lock off, reverb lock on: the reverb amount, not loaded, is still halved.
    set (core, id::delaylock, 0.0f);
    set (core, id::reverblock, 1.0f);
    set (core, id::effectreverbamount, 0.5f);
    apply (core, documentWith ({ { id::effectreverbamount, "0.9" } }, "1.0"));
    // Half of the held 0.5. Had the lock let the stored 0.9 in, halving would have given 0.45.
    EXPECT_FLOAT_EQ (value (core, id::effectreverbamount), 0.25f);
}

TEST (ProgramApplication, MembershipAndLayerIdentifiers)
{
    EXPECT_TRUE (PresetHelper::isMasterParameter ("globalpitchbendrange"));
    EXPECT_FALSE (PresetHelper::isMasterParameter ("Volume")) << "exact, case-sensitive";
    EXPECT_TRUE (PresetHelper::isMatrixParameter ("parammodmatrix3"));
    EXPECT_TRUE (PresetHelper::isResetParameter ("modulationsamplestretchsized"));
    // Membership needs the layer letter: highPassb is reset in an earlier test, but the bare stem
    // is not in the set.
    EXPECT_FALSE (PresetHelper::isResetParameter ("highPass"));
    // The last character gives way to the layer's letter, counted from 0 as a, so layer 2 is c.
    EXPECT_EQ (PresetHelper::layerParameterId ("lowPassa", 2), "lowPassc");
    // The last character is dropped whatever it is, so a one-letter identifier leaves just the
    // layer letter, here d for 3.
    EXPECT_EQ (PresetHelper::layerParameterId ("x", 3), "d");
}
