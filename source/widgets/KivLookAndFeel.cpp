#include "widgets/KivLookAndFeel.h"

#include "widgets/EmbeddedResources.h"
#include "widgets/KivColourIds.h"

std::atomic<KivLookAndFeel*> KivLookAndFeel::instance { nullptr };

namespace
{
juce::CriticalSection& creationLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Read and written only under creationLock.
bool creating = false;

const juce::String arialBlackName ("Arial Black");
} // namespace

/** Ends the shared instance when the framework shuts down. The framework
    deletes these objects newest first; installAsDefault makes a fresh one
    after the desktop exists, so the instance goes while the desktop that
    still names it as default is alive. */
class KivLookAndFeel::Reaper : private juce::DeletedAtShutdown
{
public:
    Reaper() = default;
    ~Reaper() override
    {
        if (current == this)
        {
            current = nullptr;
            KivLookAndFeel::shutdown();
        }
    }

    static void renew()
    {
        // The old one must not end the instance on its way out.
        auto* old = current;
        current = nullptr;
        delete old;
        current = new Reaper();
    }

    // Read and written only under creationLock, or on the message thread during shutdown.
    static Reaper* current;
    // Set once the instance may be the desktop's default; the desktop then exists.
    static bool installed;
};

KivLookAndFeel::Reaper* KivLookAndFeel::Reaper::current = nullptr;
bool KivLookAndFeel::Reaper::installed = false;

KivLookAndFeel::KivLookAndFeel() = default;

KivLookAndFeel::~KivLookAndFeel()
{
    auto* self = this;
    instance.compare_exchange_strong (self, nullptr);
}

KivLookAndFeel* KivLookAndFeel::getInstance()
{
    if (auto* existing = instance.load())
        return existing;

    const juce::ScopedLock lock (creationLock());

    if (auto* existing = instance.load())
        return existing;

    if (creating)
        return nullptr;

    creating = true;
    auto* made = new KivLookAndFeel();
    instance.store (made, std::memory_order_seq_cst);
    Reaper::renew();
    creating = false;
    return made;
}

void KivLookAndFeel::installAsDefault()
{
    auto* laf = getInstance();
    // The typeface cache holds the faces the default look chose, and the
    // renderer keeps each face's glyphs: dropped when the default changes,
    // kept for an editor opened again with this look in place, whose text
    // would otherwise load its fonts and shape its glyphs anew.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != laf)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (laf);
        juce::Typeface::clearTypefaceCache();
    }

    const juce::ScopedLock lock (creationLock());
    Reaper::installed = true;
    Reaper::renew();
}

void KivLookAndFeel::shutdown()
{
    KivLookAndFeel* doomed = nullptr;
    bool mayBeDefault = false;

    {
        const juce::ScopedLock lock (creationLock());
        doomed = instance.exchange (nullptr);
        mayBeDefault = Reaper::installed;
        Reaper::installed = false;
    }

    if (doomed == nullptr)
        return;

    // Asking for the default without having installed it would build a desktop during shutdown.
    if (mayBeDefault && &juce::LookAndFeel::getDefaultLookAndFeel() == doomed)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    delete doomed;
}

float KivLookAndFeel::pixelHeightForPoints (float points, const juce::String& typefaceName)
{
    const auto face = typefaceName == arialBlackName ? EmbeddedResources::arialBlackFont
                                                     : EmbeddedResources::robotoMediumFont;
    return points * EmbeddedResources::getHeightPerEm (face);
}

juce::Label* KivLookAndFeel::createSliderTextBox()
{
    auto* label = new juce::Label();
    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label->setJustificationType (juce::Justification::centred);

    // Typed text stays centred like the value it replaces.
    label->onEditorShow = [label]
    {
        if (auto* editor = label->getCurrentTextEditor())
            if (editor->getJustificationType() != juce::Justification::centred)
                editor->setJustification (juce::Justification::centred);
    };

    return label;
}

juce::Label* KivLookAndFeel::createSliderTextBox (juce::Slider&)
{
    return createSliderTextBox();
}

juce::Typeface::Ptr KivLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The style is deliberately not consulted: a bold request gets the same face.
    const auto item = font.getTypefaceName() == arialBlackName ? EmbeddedResources::arialBlackFont
                                                               : EmbeddedResources::robotoMediumFont;
    const auto data = EmbeddedResources::get (item);
    return juce::Typeface::createSystemTypefaceFor (data.bytes, data.size);
}

juce::Font KivLookAndFeel::getPopupMenuFont()
{
    return plainFontWithPointHeight (14.0f);
}

juce::Font KivLookAndFeel::getLabelFont (juce::Label&)
{
    return plainFontWithPointHeight (13.0f);
}

int KivLookAndFeel::getTabButtonOverlap (int)
{
    return 0;
}

int KivLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    auto& bar = button.getTabbedButtonBar();
    const auto numTabs = juce::jmax (1, bar.getNumTabs());
    return bar.getWidth() / numTabs + 1;
}

void KivLookAndFeel::createTabButtonShape (juce::TabBarButton& button, juce::Path& path, bool, bool)
{
    const auto area = button.getActiveArea();
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();
    const auto overlap = (float) getTabButtonOverlap (button.getTabbedButtonBar().isVertical() ? area.getWidth()
                                                                                                : area.getHeight());
    path.startNewSubPath (0.0f, h);
    path.lineTo (overlap, 0.0f);
    path.lineTo (w - overlap, 0.0f);
    path.lineTo (w, h);
    path.closeSubPath();
}

void KivLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto area = button.getActiveArea();
    auto& bar = button.getTabbedButtonBar();
    const auto numTabs = bar.getNumTabs();

    int index = -1;
    for (int i = numTabs; --i >= 0;)
        if (bar.getTabButton (i) == &button)
        {
            index = i;
            break;
        }

    juce::Colour fill;

    if (button.isFrontTab())
    {
        fill = button.findColour (KivColourIds::backgroundColourId);
    }
    else
    {
        const auto c1 = findColour (KivColourIds::textColourId).interpolatedWith (findColour (KivColourIds::backgroundColourId), 0.1f);
        fill = c1.interpolatedWith (button.findColour (KivColourIds::backgroundColourId), 0.95f);
    }

    auto rect = area.toFloat();

    // Every tab but the last leaves a 2-pixel gap before its neighbour.
    if (index != numTabs - 1)
        rect.setWidth (rect.getWidth() - 2.0f);

    g.setColour (fill);
    g.fillRoundedRectangle (rect, 0.5f);

    drawTabButtonText (button, g, isMouseOver, isMouseDown);
}

void KivLookAndFeel::drawTabButtonText (juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    const auto textArea = button.getTextArea();
    const auto vertical = button.getTabbedButtonBar().isVertical();
    const auto depth = vertical ? textArea.getWidth() : textArea.getHeight();

    auto font = plainFontWithPointHeight (15.0f);
    font.setUnderline (button.hasKeyboardFocus (false));

    const auto textColour = button.isFrontTab()
                                ? button.findColour (KivColourIds::borderColourId)
                                : button.findColour (KivColourIds::textColourId)
                                      .interpolatedWith (button.findColour (KivColourIds::backgroundColourId), 0.4f);

    g.setColour (textColour);
    g.setFont (font);

    if (! vertical)
        g.addTransform (juce::AffineTransform::translation ((float) textArea.getX(), (float) textArea.getY()));

    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                      juce::Justification::centred, juce::jmax (1, depth / 12), 0.0f);
}
