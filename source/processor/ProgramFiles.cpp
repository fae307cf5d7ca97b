#include "processor/ProgramFiles.h"

#include "state/IPresetSelectorInterface.h"
#include "state/ProgramFileList.h"

ProgramFiles::ProgramFiles (IPresetSelectorInterface& selector) : presetSelector (selector) {}

ProgramFiles::~ProgramFiles()
{
    stopTimer();
}

juce::Array<juce::File> ProgramFiles::collect() const
{
    return collectPresetFiles (presetSelector);
}

juce::Result ProgramFiles::open (const juce::File& file)
{
    return loadProgramFile (presetSelector, file.getFullPathName());
}

void ProgramFiles::selectProgram (int index)
{
    const auto files = collect();
    if (index >= 0 && index < files.size())
        open (files.getReference (index));
}

void ProgramFiles::requestStep (int direction)
{
    stepDirection = direction;
    startTimer (20);
}

void ProgramFiles::timerCallback()
{
    stopTimer();

    const auto files = collect();
    const auto currentPath = presetSelector.getCurrentPresetPath();
    if (currentPath.isEmpty() || ! juce::File (currentPath).existsAsFile())
        return;

    int current = -1;
    for (int i = 0; i < files.size(); ++i)
    {
        if (files.getReference (i).getFullPathName() == currentPath)
        {
            current = i;
            break;
        }
    }

    // A file that cannot be opened (damaged, cut short) leaves the current
    // preset where it is: the step goes on to the next one that opens, or a
    // damaged file would stop every later step at it.
    const int direction = stepDirection.load();
    for (int next = current + direction; direction != 0 && next >= 0 && next < files.size(); next += direction)
        if (open (files.getReference (next)).wasOk())
            break;
}
