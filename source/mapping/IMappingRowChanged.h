#pragma once

#include <juce_core/juce_core.h>

class MappedSample;
class KivMidiKeyboardState;

/** The mapping editor body's interface towards the dialog and its own parts:
    which zone is current, and the load requests its parts pass on to the
    dialog unchanged.

    Thread contract: message thread.
*/
class IMappingRowChanged
{
public:
    virtual ~IMappingRowChanged() = default;

    /** The zone (or none) becomes current and, when given, the key grid's only
        selected zone; the side browser is told the target pad. */
    virtual void selectMapping (MappedSample* zone) = 0;
    /** The same without touching the key grid's selection or the side browser. */
    virtual void setCurrentMapping (MappedSample* zone) = 0;
    virtual KivMidiKeyboardState* getKeyboardState() = 0;
    virtual void loadMappingSample (MappedSample* zone) = 0;
    virtual void loadFileIntoMapping (const juce::String& path, MappedSample* zone) = 0;
    virtual void addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target) = 0;
    virtual void loadMappings (const juce::Array<MappedSample*>& zones) = 0;
};
