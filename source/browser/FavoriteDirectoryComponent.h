#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "browser/KivBrowserInterfaces.h"

/** One line of a favourites file: "<colour as unsigned decimal>;<path>". */
struct FavoriteLine
{
    juce::uint32 colour = 0; // 0: the tab keeps its default colour
    juce::String path;

    /** Reads a line: the text before the first ";" as a signed 64-bit decimal
        by the C library's rules (its low 32 bits are the colour), the rest as
        the path; a line without ";" is a path with colour 0. */
    static FavoriteLine parse (const juce::String& line);
    juce::String toLine() const;

    /** Whether a folder's path fits on a line of its own: the file holds one
        folder per line, so a path with a CR or an LF in it cannot be kept. */
    static bool canHold (const juce::String& path);

    // Edits of a favourites file's lines, each made on the lines the file
    // holds when it is written (another instance's lines stay). Each drops
    // the empty lines, and applying one twice gives what applying it once gives.

    /** Appends the line unless a line names the same path (exactly). */
    static void add (juce::StringArray& lines, const FavoriteLine& favourite);
    /** Removes every line that names the path. */
    static void remove (juce::StringArray& lines, const juce::String& path);
    /** Gives every line that names the path the colour. */
    static void recolour (juce::StringArray& lines, const juce::String& path, juce::uint32 colour);
};

/** A favourite folder's coloured tab. A click opens the folder; the right
    button (or Ctrl) offers "Change Color..." and "Delete".

    Thread contract: message thread.
*/
class FavoriteDirectoryComponent : public juce::Component
{
public:
    FavoriteDirectoryComponent (const juce::String& folder, IFavoriteDirectoryCallback* owner, juce::uint32 colour);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    const juce::String& getFolder() const { return folder; }
    juce::uint32 getColour() const { return colour; }
    void setColour (juce::uint32 c) { colour = c; repaint(); }

    juce::PopupMenu createMenu() const;
    void menuItemChosen (int result);

    /** Width of a tab for the folder's name in the tab font. */
    static int tabWidth (const juce::String& folder, const juce::Font& font);
    /** A random light colour for a new favourite. */
    static juce::uint32 randomLightColour();

private:
    bool pressed = false, hovered = false;
    juce::String folder;
    IFavoriteDirectoryCallback* owner = nullptr;
    juce::Font font;
    juce::uint32 colour = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavoriteDirectoryComponent)
};

/** The colour picker that drops down over the navigation to recolour the
    favourite of the current folder. Any mouse-down elsewhere in the
    application closes it, except in its first 200 ms.

    Thread contract: message thread.
*/
class KivFileBrowserColourDialog : public juce::Component,
                                   public juce::ChangeListener,
                                   public juce::Timer
{
public:
    explicit KivFileBrowserColourDialog (IFileBrowserColourChangedCallback* owner);
    ~KivFileBrowserColourDialog() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    void close();
    bool isArmed() const { return armed; }
    juce::ColourSelector& getSelector() { return selector; }

private:
    juce::ColourSelector selector { juce::ColourSelector::showColourspace | juce::ColourSelector::editableColour, 0, 0 };
    IFileBrowserColourChangedCallback* owner = nullptr;
    bool armed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileBrowserColourDialog)
};
