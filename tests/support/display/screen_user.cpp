/*
 * Acts as a user at the screen over an X connection of its own: it finds where windows show, reads
 * the pixels shown there and drags with the left button. Areas are in root coordinates, so one
 * that a lookup gives can go straight to the capture, or serve to work out the points of a drag.
 * When the display could not be opened, the lookups and the capture come back empty and a drag
 * returns false.
 */
#include "screen_user.h"

#include <algorithm>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
// Where a window lies on the screen, when it shows.
std::optional<ScreenArea> viewable_area(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return std::nullopt;
    ScreenArea area;
    Window child = 0;
    // The attributes give a position relative to the parent window, so the window's own corner is
    // translated to the root's coordinates instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y, &child);
    area.width = attributes.width;
    area.height = attributes.height;
    return area;
}

// One channel of an image's pixel, as 8 bits, whatever the visual's layout.
uint32_t channel(unsigned long pixel, unsigned long mask)
{
    // An empty mask has no set bit at which the loop below could stop.
    if (mask == 0)
        return 0;
    int shift = 0;
    while ((mask >> shift & 1) == 0)
        ++shift;
    const unsigned long top = mask >> shift;
    // Scales the channel's full range to 0..255: with a mask of 0xF800 the shift is 11 and top is
    // 31, so a value of 16 gives 16 * 255 / 31 = 131.
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
}
} // namespace

ScreenUser::ScreenUser(const std::string& display)
{
    display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
}

ScreenUser::~ScreenUser()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

std::optional<ScreenArea> ScreenUser::windowTitled(const std::string& title)
{
    if (display_ == nullptr)
        return std::nullopt;
    // Held while the windows are read: a window the program destroys between two requests would raise an
    // error that Xlib's default handler ends this process for.
    XGrabServer(display_);
    std::optional<ScreenArea> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0)
        for (unsigned i = 0; i < count && !found; ++i)
        {
            // Read as bytes: toolkits write WM_NAME as UTF8_STRING, which XFetchName refuses.
            XTextProperty name;
            if (XGetWMName(display_, children[i], &name) == 0 || name.value == nullptr)
                continue;
            // Only direct children of the root are compared. One that has the title but does not
            // show leaves `found` empty, so the search goes on to the next.
            if (title == std::string(reinterpret_cast<const char*>(name.value), name.nitems))
                found = viewable_area(display_, children[i]);
            XFree(name.value);
        }
    if (children != nullptr)
        XFree(children);
    XUngrabServer(display_);
    // Sends the ungrab at once; left in Xlib's buffer, it would keep every other client of the
    // server waiting.
    XSync(display_, False);
    return found;
}

std::optional<ScreenArea> ScreenUser::windowArea(unsigned long window)
{
    if (display_ == nullptr)
        return std::nullopt;
    return viewable_area(display_, window);
}

std::vector<uint32_t> ScreenUser::capture(const ScreenArea& area)
{
    std::vector<uint32_t> pixels;
    if (display_ == nullptr)
        return pixels;
    // An area reaching past the screen is an error for XGetImage.
    const int screen = DefaultScreen(display_);
    // Cuts the area to the screen, so the result may hold fewer pixels than asked for: x = -10
    // with a width of 100 becomes x = 0 with a width of 90.
    const int x = std::max(0, area.x), y = std::max(0, area.y);
    const int width = std::min(area.x + area.width, DisplayWidth(display_, screen)) - x;
    const int height = std::min(area.y + area.height, DisplayHeight(display_, screen)) - y;
    if (width <= 0 || height <= 0)
        return pixels;
    XSync(display_, False);
    // The root's image holds whatever the windows show, children of other clients included.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row);
            pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                             channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return pixels;
}

bool ScreenUser::drag(int fromX, int fromY, int toX, int toY, int steps,
                      const std::function<void()>& whileHeld)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ == nullptr || !XTestQueryExtension(display_, &event, &error, &major, &minor))
        return false;
    const int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, screen, fromX, fromY, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XSync(display_, False);
    for (int step = 1; step <= steps; ++step)
    {
        // Multiplying before dividing lands the last step exactly on the target: from 100 to 200
        // in 4 steps gives 125, 150, 175 and 200. With no steps the button is released where it
        // was pressed.
        XTestFakeMotionEvent(display_, screen, fromX + (toX - fromX) * step / steps,
                             fromY + (toY - fromY) * step / steps, CurrentTime);
        XSync(display_, False);
    }
    if (whileHeld)
        whileHeld();
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    XSync(display_, False);
    return true;
}
