#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivtest
{
/** A window's pixels as the X server holds them: what a person sees on screen. */
struct WindowPixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb; // opaque 0xffrrggbb, row by row

    bool isValid() const { return width > 0 && height > 0; }
    std::uint32_t at (int x, int y) const { return argb[(std::size_t) y * (std::size_t) width + (std::size_t) x]; }
};

/** Reads the window (an X Window id) through XGetImage on a connection of its
    own, after the server has handled every request sent so far; empty when the
    window cannot be read. Thread contract: any thread. */
WindowPixels grabWindowPixels (unsigned long window);

/** Whether the pixels show what a program painted in its window of the
    given width: mapped, a window is one flat colour until then. */
bool showsPaint (const WindowPixels& pixels, int width);

/** Whether a pixel of the area (clipped to the pixels) has the colour. */
bool showsColour (const WindowPixels& pixels, int x, int y, int width, int height, std::uint32_t argb);
} // namespace kivtest
