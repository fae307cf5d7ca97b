#include "widgets/FileChooserSeam.h"

FileChooserSeam::FileChooserSeam() = default;

FileChooserSeam::~FileChooserSeam() = default;

void FileChooserSeam::setScript (Script newScript)
{
    script = std::move (newScript);
}

void FileChooserSeam::launch (const Request& request, Answer answer)
{
    if (script)
    {
        script (request, std::move (answer));
        return;
    }

    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialLocation, request.patterns, true);
    chooser->launchAsync (request.flags, [answer = std::move (answer)] (const juce::FileChooser& fc) { answer (fc.getResult()); });
}
