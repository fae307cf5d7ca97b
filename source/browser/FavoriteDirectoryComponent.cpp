/*
 * Reads and edits the lines of a favourites list, draws one favourite's coloured tab and runs the
 * picker that recolours one. The edits parse each line afresh and match on the path alone,
 * whatever colour the line carries. Neither component changes the list itself: the tab hands
 * clicks and menu results to its owner as a juce::File, and the picker hands on the selector's
 * colours. Both keep a plain pointer to their owner and call it unchecked, so the owner must be
 * valid for as long as they can receive events.
 */
#include "browser/FavoriteDirectoryComponent.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "browser/KivFileBrowserTextButton.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

//==============================================================================
FavoriteLine FavoriteLine::parse (const juce::String& line)
{
    FavoriteLine result;
    // Only the first semicolon separates, so a path may hold more of them: "255;/a;b" gives colour
    // 255 and path "/a;b".
    const int semicolon = line.indexOfChar (';');
    if (semicolon < 0)
    {
        result.path = line;
        return result;
    }
    result.path = line.substring (semicolon + 1);
    const auto number = line.substring (0, semicolon).toStdString();
    errno = 0;
    // Text without leading digits gives 0. Signed and unsigned spellings of a colour meet in the
    // mask below: "-5592406" and "4289374890" both become 0xffaaaaaa.
    const long long value = std::strtoll (number.c_str(), nullptr, 10);
    result.colour = (juce::uint32) ((unsigned long long) value & 0xffffffffull);
    return result;
}

juce::String FavoriteLine::toLine() const
{
    // Unsigned on the way out, so a line read as "-1;/x" is written back as "4294967295;/x".
    return juce::String ((juce::uint64) colour) + ";" + path;
}

bool FavoriteLine::canHold (const juce::String& path)
{
    return ! path.containsAnyOf ("\r\n");
}

void FavoriteLine::add (juce::StringArray& lines, const FavoriteLine& favourite)
{
    // Runs before the search, so empty lines go even when the favourite is already there. In that
    // case the existing line keeps its own colour. Lines of only spaces stay, because of the
    // false.
    lines.removeEmptyStrings (false);
    for (const auto& line : lines)
        if (parse (line).path == favourite.path)
            return;
    lines.add (favourite.toLine());
}

void FavoriteLine::remove (juce::StringArray& lines, const juce::String& path)
{
    lines.removeEmptyStrings (false);
    // Backwards, so that removing a line doesn't shift the ones still to be checked.
    for (int i = lines.size(); --i >= 0;)
        if (parse (lines[i]).path == path)
            lines.remove (i);
}

void FavoriteLine::recolour (juce::StringArray& lines, const juce::String& path, juce::uint32 colour)
{
    lines.removeEmptyStrings (false);
    // The reference lets the line be replaced in place, so the order stays. A matching line that
    // had no colour gains one: "/x" becomes "255;/x".
    for (auto& line : lines)
        if (parse (line).path == path)
            line = FavoriteLine { colour, path }.toLine();
}

//==============================================================================
namespace
{
// True as soon as one character lies above 0x24e and outside 0x2000 to 0x20cf. "é" (0xe9) and "€"
// (0x20ac) don't count, while "Ж" (0x416) does.
bool needsFallbackFont (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c > 0x24e && (c < 0x2000 || c > 0x20cf))
            return true;
    }
    return false;
}
} // namespace

int FavoriteDirectoryComponent::tabWidth (const juce::String& folder, const juce::Font& font)
{
    // The 12 added pixels cover the 4 that paint() leaves free on either side, with 4 to spare. A
    // name measured at 51 pixels gives 63, or 51 * 2.3 = 117 and so 129 when it needs the fallback
    // font.
    const auto name = juce::File (folder).getFileName();
    const float w = font.getStringWidthFloat (name);
    if (needsFallbackFont (name))
        return (int) (w * 2.3f) + 12;
    return (int) std::ceil (w) + 12;
}

juce::uint32 FavoriteDirectoryComponent::randomLightColour()
{
    // glibc's rand() gives 31 bits; the colour wants the 15 that every C library gives.
    const juce::uint32 r = (juce::uint32) (std::rand() & 0x7fff);
    // The OR makes the colour opaque and lifts each channel to at least 0x99. Fifteen random bits
    // reach only green and blue, so red stays 0x99: r = 0x1234 gives 0xff999bbd.
    const juce::Colour c (r | 0xff999999u);
    const float v = (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
    const float h = (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()) ? 0.0f : c.getHue();
    const auto c1 = juce::Colour::fromHSV (h, 0.4f, v, (juce::uint8) 0xff);
    // Brightness ends at 0.7 whatever v was, which is above the 0.5 where paint() changes to dark
    // text.
    return juce::Colour::fromHSV (c1.getHue(), c1.getSaturation(), 0.7f, c1.getAlpha()).getARGB();
}

FavoriteDirectoryComponent::FavoriteDirectoryComponent (const juce::String& f, IFavoriteDirectoryCallback* o, juce::uint32 c)
    : folder (f), owner (o),
      font (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName))
{
    // The 0 that stands for the default is replaced only here, so getColour() then returns the
    // actual background colour. setColour() stores what it is given.
    colour = c != 0 ? c : KivGraphicHelper::getControlBackgroundColour().getARGB();
    setSize (tabWidth (folder, font), 20);
}

void FavoriteDirectoryComponent::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void FavoriteDirectoryComponent::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

juce::PopupMenu FavoriteDirectoryComponent::createMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (2, "Change Color...");
    menu.addItem (1, "Delete");
    return menu;
}

void FavoriteDirectoryComponent::menuItemChosen (int result)
{
    // The owner may delete this tab: nothing of it is used afterwards.
    auto* o = owner;
    const juce::File f (folder);
    // A dismissed menu gives 0, which matches neither branch.
    if (result == 1)
        o->deleteFavoriteDirectory (f);
    else if (result == 2)
        o->changeFavoriteColour (f);
}

void FavoriteDirectoryComponent::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    if (e.mods.isPopupMenu())
    {
        // The menu returns at once and answers later, when the tab may be gone. The SafePointer is
        // null by then and the answer is dropped.
        juce::Component::SafePointer<FavoriteDirectoryComponent> safe (this);
        createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                    [safe] (int result) {
                                        if (safe != nullptr)
                                            safe->menuItemChosen (result);
                                    });
    }
    repaint();
}

void FavoriteDirectoryComponent::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    hovered = false;
    repaint();
    // On a mouse-up JUCE's modifiers still include the button being released, so this keeps a
    // right click from also opening the folder. The owner is called last, after the tab's own
    // state is settled.
    if (! e.mods.isRightButtonDown())
        owner->selectFavoriteDirectory (juce::File (folder));
}

void FavoriteDirectoryComponent::paint (juce::Graphics& g)
{
    const juce::Colour base (pressed ? 0xffaaaaaau : colour);
    g.fillAll (hovered ? KivFileBrowserTextButton::towardWhite (base, 0.6666667f) : base);
    // The text colour follows the largest channel of the unhovered colour, so it doesn't flip as
    // the pointer enters. A largest channel of 128 (0.502) gets dark text, 127 (0.498) gets light.
    const int m = juce::jmax (base.getRed(), base.getGreen(), base.getBlue());
    g.setColour (juce::Colour (m > 0 && (float) m / 255.0f > 0.5f ? 0xff010101u : 0xeeffffffu));
    g.setFont (font);
    g.drawText (juce::File (folder).getFileName(), 4, 0, getWidth() - 8, getHeight(), juce::Justification::centred, true);
}

//==============================================================================
KivFileBrowserColourDialog::KivFileBrowserColourDialog (IFileBrowserColourChangedCallback* o) : owner (o)
{
    addAndMakeVisible (selector);
    selector.addChangeListener (this);
    setVisible (false);
    // Brings in mouse-downs from the application's other components too, which mouseDown() needs
    // to notice a click outside the picker.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

KivFileBrowserColourDialog::~KivFileBrowserColourDialog()
{
    // The desktop outlives the picker and keeps a plain pointer to it, so this must be undone
    // here.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    selector.removeChangeListener (this);
}

void KivFileBrowserColourDialog::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::backgroundColourId));
}

void KivFileBrowserColourDialog::resized()
{
    selector.setBounds (getLocalBounds());
}

void KivFileBrowserColourDialog::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change message can arrive after the picker has closed, and is then dropped. Full alpha
    // means that even black goes out as 0xff000000, never as the 0 that a favourite's line uses
    // for the default colour.
    if (isVisible())
        owner->colourChanged (selector.getCurrentColour().withAlpha ((juce::uint8) 0xff));
}

void KivFileBrowserColourDialog::visibilityChanged()
{
    // Each showing starts unarmed, so a mouse-down belonging to the click that opens the picker
    // can't close it again.
    armed = false;
    if (isVisible())
        startTimer (200);
    else
        stopTimer();
}

void KivFileBrowserColourDialog::timerCallback()
{
    armed = true;
    stopTimer();
}

void KivFileBrowserColourDialog::close()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // Leads to visibilityChanged(), which stops a timer still running, so a hidden picker isn't
    // armed later. As the picker has also left its parent, it must be added to one again before it
    // can show.
    setVisible (false);
    armed = false;
}

void KivFileBrowserColourDialog::mouseDown (const juce::MouseEvent& e)
{
    if (! armed || ! isVisible())
        return;
    auto* clicked = e.originalComponent;
    // Counts the picker, its selector and the selector's direct children as inside. A right click
    // closes the picker even there.
    const bool inside = clicked == this || (clicked != nullptr && (clicked->getParentComponent() == this
                                                                   || clicked->getParentComponent() == &selector));
    if (! inside || e.mods.isRightButtonDown())
        close();
}
