#include "widgets/KeptPictures.h"

#include <juce_events/juce_events.h>

#include <map>

namespace
{
/** Deleted with the framework, so no picture outlives it. */
class Kept : private juce::DeletedAtShutdown
{
public:
    static Kept& instance()
    {
        if (current == nullptr)
            current = new Kept();
        return *current;
    }

    struct Picture
    {
        juce::String look;
        juce::Image image;
    };
    std::map<juce::String, Picture> pictures;

private:
    Kept() = default;
    ~Kept() override { current = nullptr; }

    static inline Kept* current = nullptr;
};
} // namespace

const juce::Image& KeptPictures::get (const juce::String& name, const juce::String& look, int width, int height,
                                      const std::function<void (juce::Graphics&)>& draw)
{
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    auto& kept = Kept::instance().pictures[name];
    const bool sameSize = kept.image.isValid() && kept.image.getWidth() == width && kept.image.getHeight() == height;
    if (! sameSize || kept.look != look)
    {
        kept.look = look;
        // A knob turned by automation is drawn again at every change: into the
        // same pixels, unless someone holds them.
        if (sameSize && kept.image.getReferenceCount() == 1)
            kept.image.clear (kept.image.getBounds());
        else
            kept.image = juce::Image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (kept.image);
        draw (g);
    }
    return kept.image;
}
