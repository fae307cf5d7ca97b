// Included into the framework's X11 window code by cmake/PatchedJuce.cmake,
// inside namespace juce, ahead of the window peer whose repaint manager uses it.
//
// The image a window paints into outlives the window for a while, and the
// next window of the same size and kind paints into it. A new image is new
// shared memory, and the first touch of each of its pages costs more than the
// whole paint: some 20-40 ms for a window of 1330 x 720 on a virtual machine,
// where a page's first touch leaves the guest (clearing the image first, or
// not, only moves that cost into the paint). An editor closed and opened again
// would pay it at every open. One image is kept, that of the window closed
// last (menus and tooltips, temporary windows, leave theirs to go), and given
// back keptSeconds later unless a window took it. The framework's shutdown
// lets it go before the display closes: it is made after the window system,
// so it is deleted first.
//
// Message thread.
class SpareWindowImage  : private Timer,
                          private DeletedAtShutdown
{
public:
    static constexpr int keptSeconds = 60;

    /** The kept image when it is what XWindowSystem::createImage gives for
        these arguments (its size rounded up to 32 pixels, the same kind);
        a new one from createImage otherwise. */
    static Image take (bool isSemiTransparent, int width, int height, bool argb)
    {
        if (current != nullptr && current->image.isValid()
            && current->isSemiTransparent == isSemiTransparent && current->argb == argb
            && current->image.getWidth() == ((width + 31) & ~31)
            && current->image.getHeight() == ((height + 31) & ~31))
        {
            current->stopTimer();
            return std::exchange (current->image, Image());
        }

        return XWindowSystem::getInstance()->createImage (isSemiTransparent, width, height, argb);
    }

    /** Keeps a window's image as the window goes, in place of any kept one,
        unless its pixels are still held elsewhere. */
    static void keep (Image image, bool isSemiTransparent, bool argb)
    {
        if (! image.isValid() || image.getReferenceCount() != 1)
            return;

        if (current == nullptr)
            current = new SpareWindowImage();

        current->image = std::move (image);
        current->isSemiTransparent = isSemiTransparent;
        current->argb = argb;
        current->startTimer (keptSeconds * 1000);
    }

private:
    SpareWindowImage() = default;
    ~SpareWindowImage() override        { current = nullptr; }

    void timerCallback() override
    {
        stopTimer();
        image = Image();
    }

    Image image;
    bool isSemiTransparent = false, argb = false;

    static inline SpareWindowImage* current = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SpareWindowImage)
};
