/*
 * Copies a window's pixels out of the X server into plain memory, then answers questions about
 * that copy alone. The two checks never go back to the server, so a test waiting for a change must
 * grab again before each look.
 */
#include "XCapture.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kivtest
{
WindowPixels grabWindowPixels (unsigned long window)
{
    WindowPixels result;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr || window == 0)
    {
        if (display != nullptr)
            XCloseDisplay (display);
        return result;
    }

    XSync (display, False);
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, (Window) window, &attributes) != 0 && attributes.width > 0 && attributes.height > 0)
    {
        if (auto* image = XGetImage (display, (Window) window, 0, 0, (unsigned) attributes.width,
                                     (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            // The size is set only once the image is in hand, so a failed read leaves 0 x 0 and
            // isValid() false.
            result.width = attributes.width;
            result.height = attributes.height;
            result.argb.resize ((size_t) result.width * (size_t) result.height);

            // The mask keeps the low 24 bits and the alpha is forced on: 0x00102030 is stored as
            // 0xff102030.
            for (int y = 0; y < result.height; ++y)
                for (int x = 0; x < result.width; ++x)
                    result.argb[(size_t) y * (size_t) result.width + (size_t) x] =
                        0xff000000u | (std::uint32_t) (XGetPixel (image, x, y) & 0xffffffu);

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return result;
}

bool showsPaint (const WindowPixels& pixels, int width)
{
    if (! pixels.isValid() || pixels.width != width)
        return false;
    // Samples 63 points down the diagonal: in a 640 x 320 window, from (10, 5) to (630, 315).
    // Paint that misses them all goes unnoticed.
    for (int i = 1; i < 64; ++i)
        if (pixels.at (pixels.width * i / 64, pixels.height * i / 64) != pixels.at (0, 0))
            return true;
    return false;
}

bool showsColour (const WindowPixels& pixels, int x, int y, int width, int height, std::uint32_t argb)
{
    for (int row = std::max (0, y); row < std::min (pixels.height, y + height); ++row)
        for (int column = std::max (0, x); column < std::min (pixels.width, x + width); ++column)
            if (pixels.at (column, row) == argb)
                return true;
    return false;
}
} // namespace kivtest
