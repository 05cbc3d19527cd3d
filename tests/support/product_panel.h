// The product's front panel as lua/app.lua lays it out and colours it, for tests that read it off the screen
// in whatever window shows it (the standalone program's, a host's): where a control's cell and slider lie,
// and what the pixels of a picture of the panel (row by row, 0xRRGGBB, `width` to a row) say of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen_user.h"

namespace product_panel
{
constexpr int width = 640, height = 400;
constexpr int titleHeight = 40, columns = 5, cellWidth = 128, cellHeight = 90;
constexpr int trackX = 14, trackY = 48, trackWidth = 100, trackHeight = 12;
constexpr int nameY = 24;
// 'Mix', the effect's share: 0 by default, so its slider starts empty; the 17th in the layout and among the
// host's parameters.
constexpr int mixSlot = 16, mixParameter = 16;

// M.COLOURS: the ground between the cells, a slider's empty track, its filled part, its thumb.
constexpr uint32_t background = 0x1c1e22, track = 0x101114, fill = 0x56a8de, thumb = 0xe2e6ec;

// The cell of the control in `slot` (0-based, row by row in M.LAYOUT's order).
inline ScreenArea cell(int slot)
{
    return {slot % columns * cellWidth, titleHeight + slot / columns * cellHeight, cellWidth, cellHeight};
}

// The slider of the control in `slot`.
inline ScreenArea slider(int slot)
{
    const ScreenArea c = cell(slot);
    return {c.x + trackX, c.y + trackY, trackWidth, trackHeight};
}

// Where the control's name is written, light on the cell's dark plate.
inline ScreenArea name_band(int slot)
{
    const ScreenArea c = cell(slot);
    return {c.x + 4, c.y + nameY, cellWidth - 8, 16};
}

inline uint32_t pixel_at(const std::vector<uint32_t>& pixels, int x, int y)
{
    return pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
}

// How many pixels of a whole picture of the panel are `colour`.
inline int count_colour(const std::vector<uint32_t>& pixels, uint32_t colour)
{
    int count = 0;
    for (const uint32_t p : pixels)
        count += p == colour ? 1 : 0;
    return count;
}

// How many pixels of `area` are text ink: light in every channel, where the panel's grounds all stay below
// 100.
inline int ink_in(const std::vector<uint32_t>& pixels, const ScreenArea& area)
{
    int inked = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
        {
            const uint32_t p = pixel_at(pixels, x, y);
            inked += (p >> 16 & 0xff) >= 140 && (p >> 8 & 0xff) >= 140 && (p & 0xff) >= 140 ? 1 : 0;
        }
    return inked;
}

// Whether `pixels` is a picture of the whole panel.
inline bool whole(const std::vector<uint32_t>& pixels)
{
    return pixels.size() == static_cast<size_t>(width) * height;
}

// How long the filled part of the control's slider shows, in pixels along the track's middle row (the thumb
// covers a few of them); 0 in a picture not whole.
inline int filled_length(const std::vector<uint32_t>& pixels, int slot)
{
    if (!whole(pixels))
        return 0;
    const ScreenArea s = slider(slot);
    int filled = 0;
    for (int x = s.x; x < s.x + s.width; ++x)
        filled += pixel_at(pixels, x, s.y + s.height / 2) == fill ? 1 : 0;
    return filled;
}

// Whether a whole picture is the panel with its texts: its colours, and the control's name written.
inline bool shows_panel(const std::vector<uint32_t>& pixels, int slot)
{
    if (!whole(pixels))
        return false;
    for (const uint32_t colour : {background, track, fill, thumb})
        if (count_colour(pixels, colour) < 100)
            return false;
    // The text comes once the font helper has the fonts, which a busy machine can keep after the first
    // picture.
    return ink_in(pixels, name_band(slot)) >= 12;
}
} // namespace product_panel
