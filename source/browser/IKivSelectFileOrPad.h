#pragma once

#include <juce_core/juce_core.h>

/** What the layer pages, wave areas and mapping views may ask of the side
    browser: show a zone's file in its folder, and make a zone the target of
    the browser's loads and in-zone previews.

    Thread contract: message thread.
*/
class IKivSelectFileOrPad
{
public:
    /** Switches to samples mode and shows the file selected in its folder. */
    virtual void selectFile (const juce::File& file) = 0;
    /** Makes zone `column` of layer `row` the target zone. */
    virtual void selectPad (int row, int column) = 0;

protected:
    ~IKivSelectFileOrPad() = default;
};
