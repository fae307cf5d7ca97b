/*
 * Launches a native chooser or a script, wrapping the caller's answer in a guard that both paths
 * share.
 */
#include "widgets/FileChooserSeam.h"

FileChooserSeam::FileChooserSeam() = default;

FileChooserSeam::~FileChooserSeam()
{
    launchToken.reset();
    chooser.reset();
}

void FileChooserSeam::setScript (Script newScript)
{
    script = std::move (newScript);
}

void FileChooserSeam::launch (const Request& request, Answer answer)
{
    chooser.reset();
    launchToken = std::make_shared<int> (0);
    // The guard holds the token weakly: were it a shared copy, the token would outlive the next
    // launch and a late answer would still get through.
    std::weak_ptr<int> token = launchToken;
    Answer guarded = [token, answer = std::move (answer)] (const juce::File& result) {
        if (token.lock() != nullptr)
            answer (result);
    };

    if (script)
    {
        script (request, std::move (guarded));
        return;
    }

    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialLocation, request.patterns, true);
    chooser->launchAsync (request.flags, [guarded = std::move (guarded)] (const juce::FileChooser& fc) { guarded (fc.getResult()); });
}
