#include "processor/ProgramFiles.h"

#include "processor/IPresetSelectorInterface.h"

ProgramFiles::ProgramFiles (IPresetSelectorInterface& selector) : presetSelector (selector) {}

ProgramFiles::~ProgramFiles()
{
    stopTimer();
}

juce::Array<juce::File> ProgramFiles::collect() const
{
    juce::Array<juce::File> result;
    const auto folder = presetSelector.getPresetDirectory();
    if (! folder.isDirectory())
        return result;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.hasFileExtension ("kivsmpl") || file.hasFileExtension ("sfz"))
            result.add (file);

    result.sort();
    return result;
}

void ProgramFiles::open (const juce::File& file)
{
    if (file.hasFileExtension ("sfz"))
        return;

    presetSelector.loadPreset (file, true);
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

    const int next = current + stepDirection.load();
    if (next >= 0 && next < files.size())
        open (files.getReference (next));
}
