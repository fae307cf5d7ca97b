/*
 * Renders a named row's second of audio to a raw float file, either in this process or in a child
 * running the same program, and measures how far two such files differ. A parent passes the row's
 * name and the folder on the command line; handleRenderRequest in the child looks the row up and
 * hands it to renderRow, which plays a FingerprintRun, writes the samples and prints the
 * fingerprint. Success travels back as the exit code alone, the audio through the folder. The lane
 * path has to be forced and the scratch folder prepared before the rig is built.
 */
#include "common/FingerprintRender.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <spawn.h>
 #include <sys/wait.h>
// POSIX leaves the declaration of environ to the program; the child is given this process's
// environment through it.
extern char** environ;
#endif

namespace kivscenario
{
namespace
{
// The request renderInFreshProcess makes: <program> --kiv-render-row <row> <folder> [sse2]
constexpr const char* renderRequest = "--kiv-render-row";
constexpr const char* sse2Request = "sse2";

#if JUCE_WINDOWS
constexpr const char* platformName = "windows";
#else
constexpr const char* platformName = "linux";
#endif

/** Runs the program with the arguments, its output going where ours goes, and
    waits for it without polling (a polling parent slows a child under Wine
    several times over). True when it ran and returned 0. */
bool runAndWait (const juce::File& program, const juce::StringArray& arguments)
{
    std::fflush (stdout); // ours first, then the child's
#if JUCE_WINDOWS
    // No argument here holds a quote: each goes in quotes as it stands.
    juce::String commandLine = "\"" + program.getFullPathName() + "\"";
    for (const auto& argument : arguments)
        commandLine << " \"" << argument << "\"";
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
    // that can be changed.
    std::wstring command (commandLine.toWideCharPointer());

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    if (! CreateProcessW (nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject (process.hProcess, INFINITE);
    // Starts as a failure, so that an exit code that cannot be read does not pass for success.
    DWORD exitCode = 1;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return exitCode == 0;
#else
    std::vector<std::string> words { program.getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());
    std::vector<char*> argv;
    // Runs only once words is complete: argv points into its strings, and a later push_back could
    // move them.
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence the test against 0 and not -1.
    if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal handled here can interrupt the wait while the child still runs; only then is it
    // taken up again.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // A child ended by a signal has no exit code and counts as failed.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
#endif
}
} // namespace

Scenario scenarioOf (ScenarioId id)
{
    switch (id)
    {
        case ScenarioId::idle: return idle();
        case ScenarioId::oneVoice: return oneVoice();
        case ScenarioId::typical: return typical();
        case ScenarioId::heavy: return heavy();
        case ScenarioId::grainCeiling: return grainCeiling();
    }
    return idle();
}

const std::vector<FingerprintRow>& fingerprintRows()
{
    // The row's name serves look-up and printing, while the file is named after the scenario and
    // phase. B0_idle_after_release plays the typical scenario, so only the "_after_release" suffix
    // keeps its file apart from B2_typical's.
    static const std::vector<FingerprintRow> rows {
        { "B0_idle", ScenarioId::idle, Phase::held },
        { "B0_idle_after_release", ScenarioId::typical, Phase::afterRelease },
        { "B1_one_voice", ScenarioId::oneVoice, Phase::held },
        { "B2_typical", ScenarioId::typical, Phase::held },
        { "B3_heavy", ScenarioId::heavy, Phase::held },
        { "B4_grain_ceiling", ScenarioId::grainCeiling, Phase::held },
    };
    return rows;
}

// The pointer leads into the static table and stays valid until the process exits; an unknown name
// gives null.
const FingerprintRow* findFingerprintRow (const juce::String& name)
{
    for (const auto& row : fingerprintRows())
        if (name == row.name)
            return &row;
    return nullptr;
}

FingerprintRun::FingerprintRun (ScenarioId scenario, Phase phase, const juce::File& folder)
    : setup (scenarioOf (scenario)), when (phase), instrument (std::make_unique<InstrumentRig> (setup, folder))
{
}

FingerprintRun::~FingerprintRun() = default;

void FingerprintRun::warmUp()
{
    auto notes = instrument->notesOn();
    instrument->render (warmUpFrames, notes);
}

void FingerprintRun::letGo()
{
    // Does nothing for a held phase, so renderRow can call it for either one.
    if (when != Phase::afterRelease)
        return;
    auto off = instrument->notesOff();
    instrument->render (releaseTailFrames, off);
}

// Carries on from where the rig stands, with no new notes: the first call after warmUp and letGo
// gives the fingerprinted second, a further call the one after it.
double FingerprintRun::renderSecond (std::vector<float>& left, std::vector<float>& right)
{
    return instrument->render (repFrames, none, &left, &right);
}

juce::String audioFileName (const Scenario& scenario, Phase phase)
{
    return juce::String (scenario.name) + (phase == Phase::afterRelease ? "_after_release" : "") + ".f32";
}

// The left channel sets the length: a shorter right one is filled up with zeros, and what it has
// beyond that is dropped.
bool writeAudio (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    // JUCE opens an existing file with the position at its end; without these two steps a second
    // render would be appended to the first.
    out.setPosition (0);
    out.truncate();
    bool written = true;
    for (size_t i = 0; i < left.size(); ++i)
    {
        written &= out.writeFloat (left[i]);
        written &= out.writeFloat (i < right.size() ? right[i] : 0.0f);
    }
    // Buffered samples may reach the disk only here, so the status is read after the flush.
    out.flush();
    return written && out.getStatus().wasOk();
}

// The vector is emptied first, so a failed read leaves no old samples in it.
bool readAudio (const juce::File& file, std::vector<float>& interleaved)
{
    interleaved.clear();
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() % 4 != 0)
        return false;
    interleaved.resize (bytes.getSize() / 4);
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 0; i < interleaved.size(); ++i)
    {
        // Puts the bits together the same way on any byte order: the bytes 00 00 80 3F become
        // 0x3F800000, which is 1.0f.
        const auto bits = juce::ByteOrder::littleEndianInt (data + 4 * i);
        std::memcpy (&interleaved[i], &bits, sizeof (float));
    }
    return true;
}

// With a signal RMS of 1 and a difference RMS of 0.1 this gives 20 * log10 (0.1) = -20 dB. Look at
// sameLength first: unequal lengths leave differenceRms at 0, which gives -infinity here too.
double AudioDifference::decibels() const
{
    if (identical || differenceRms == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (signalRms == 0.0)
        return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10 (differenceRms / signalRms);
}

// Unequal lengths or empty input return early with identical false and the levels at 0. For {1,
// -1} against {0.9, -1.1}, signalRms is 1 and both differenceRms and largest are about 0.1.
AudioDifference compareAudio (const std::vector<float>& reference, const std::vector<float>& other)
{
    AudioDifference d;
    d.sameLength = reference.size() == other.size();
    if (! d.sameLength || reference.empty())
        return d;

    // Bit for bit: a NaN equals itself here, and -0 differs from +0.
    d.identical = std::memcmp (reference.data(), other.data(), reference.size() * sizeof (float)) == 0;
    double signal = 0.0, difference = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double a = reference[i], b = other[i];
        signal += a * a;
        difference += (a - b) * (a - b);
        // A NaN difference leaves largest as it was, because std::max keeps its first argument
        // when the comparison fails; the NaN shows in differenceRms instead.
        d.largest = std::max (d.largest, std::abs (a - b));
    }
    const auto n = (double) reference.size();
    d.signalRms = std::sqrt (signal / n);
    d.differenceRms = std::sqrt (difference / n);
    // Equal bits are not enough: a NaN minus itself, or an infinity minus itself, is NaN, so two
    // renders that share such a sample do not count as identical.
    if (! std::isfinite (d.differenceRms))
        d.identical = false;
    return d;
}

// The folder is made on the first call only; once renderRow has deleted it, later calls return the
// same path without creating it again. HOME is set before the framework starts.
const juce::File& prepareScratchFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-fingerprint-render-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
#if ! JUCE_WINDOWS
        // The settings file lives under HOME here: never the user's own.
        ::setenv ("HOME", f.getFullPathName().toRawUTF8(), 1);
#endif
        return f;
    }();
    // Kept for the life of the process, as a host keeps the framework (the
    // unread pointer is volatile so that it stays in memory, where the leak
    // checker finds the object still held).
    static auto* volatile initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return folder;
}

juce::File renderRow (const FingerprintRow& row, const juce::File& folder, LaneWidth width)
{
    if (width == LaneWidth::sse2)
        lanes::forcePath (lanes::Path::sse2);
    const auto& scratch = prepareScratchFolder();
    std::vector<float> left ((size_t) repFrames), right ((size_t) repFrames);
    double rms = 0.0;
    juce::File file;
    {
        // The inner scope ends the rig before the scratch folder is deleted; the file's name is
        // taken inside it because the scenario belongs to the run.
        FingerprintRun run (row.scenario, row.phase, scratch);
        run.warmUp();
        run.letGo();
        rms = run.renderSecond (left, right);
        file = folder.getChildFile (audioFileName (run.scenario(), row.phase));
    }
    // The core is gone and has written its settings: nothing of the run is left.
    scratch.deleteRecursively();
    if (! writeAudio (file, left, right))
    {
        std::fprintf (stderr, "%s: cannot write %s\n", row.name, file.getFullPathName().toRawUTF8());
        // Half a file must not be left behind to be read as a render.
        file.deleteFile();
        return {};
    }
    std::printf ("%-24s fp=%016llx rms=%.9g  %s %s\n", row.name, (unsigned long long) fingerprint (left, right), rms,
                 platformName, lanes::nameOf (lanes::activePath()));
    std::fflush (stdout);
    return file;
}

bool renderInFreshProcess (const FingerprintRow& row, const juce::File& folder, LaneWidth width)
{
    // The folder goes as a full path, so it does not depend on the child's working folder.
    juce::StringArray arguments { renderRequest, row.name, folder.getFullPathName() };
    if (width == LaneWidth::sse2)
        arguments.add (sse2Request);
    return runAndWait (juce::File::getSpecialLocation (juce::File::currentExecutableFile), arguments);
}

// Returns 0 when the file was written, 1 when rendering failed and 2 for a malformed request, so
// the parent sees success only for 0.
int handleRenderRequest (int argc, char** argv)
{
    if (argc < 2 || juce::String (argv[1]) != renderRequest)
        return -1;
    // Four arguments are program, request, row and folder; a fifth must be the sse2 word, and
    // anything else there is refused rather than ignored.
    const auto* row = argc == 4 || argc == 5 ? findFingerprintRow (argv[2]) : nullptr;
    const bool sse2 = argc == 5 && juce::String (argv[4]) == sse2Request;
    if (row == nullptr || (argc == 5 && ! sse2))
    {
        std::fprintf (stderr, "usage: %s %s <row> <folder> [%s]\n", argv[0], renderRequest, sse2Request);
        return 2;
    }
    // getChildFile returns an absolute path as it is and resolves a relative one against the
    // working folder.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    return renderRow (*row, folder, sse2 ? LaneWidth::sse2 : LaneWidth::chosen).existsAsFile() ? 0 : 1;
}
} // namespace kivscenario
