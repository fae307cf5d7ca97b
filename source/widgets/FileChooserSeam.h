#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** How the editor's dialogs ask the user for a file or a folder: the native
    chooser in the plug-in, a scripted answer in tests (a native chooser on
    Linux starts zenity or kdialog, which a test must never do).

    Each owner holds one seam. A launch replaces and deletes the chooser of the
    previous launch; the last chooser lives until the owner goes. An answer
    that arrives after its seam was deleted, or after a later launch, is
    dropped: the owner is never called back once it is gone.

    Thread contract: message thread.
*/
class FileChooserSeam
{
public:
    /** What the dialog asks for. */
    struct Request
    {
        juce::String title;
        juce::File initialLocation;
        juce::String patterns;
        int flags = 0; // juce::FileBrowserComponent flags
    };

    /** Called once with the chosen file, or with an empty file when cancelled. */
    using Answer = std::function<void (const juce::File&)>;
    using Script = std::function<void (const Request&, Answer)>;

    FileChooserSeam();
    ~FileChooserSeam();

    /** Answers every later launch from the script instead of a native chooser. */
    void setScript (Script script);

    /** Asks the user (or the script) asynchronously. */
    void launch (const Request& request, Answer answer);

private:
    std::unique_ptr<juce::FileChooser> chooser;
    Script script;
    // Answers hold a weak copy; a launch or the destructor replaces it.
    std::shared_ptr<int> launchToken;

    JUCE_DECLARE_NON_COPYABLE (FileChooserSeam)
};
