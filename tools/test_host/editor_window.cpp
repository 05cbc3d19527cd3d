/*
 * Gives a plug-in's editor an X11 window to live in and lets a test look at it and operate it:
 * read its pixels and title, count its children, send it mouse events. The methods share one
 * connection and one window id; a null display or a zero window marks what is gone, and the
 * methods that may meet that state check for it first. idleEditor() ties window and plug-in
 * together by pumping events and idling the editor until a condition holds or time runs out. The
 * remaining functions prepare the display, handle X errors and write captured pixels to a file.
 */
#include "tools/test_host/editor_window.h"

#include "tools/test_host/hosted_plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Whole-window coordinates become the root's and back.
void to_root(Display* display, Window window, int x, int y, int& rootX, int& rootY)
{
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
}
// The atoms a window manager brings to a display. GUI toolkits in a plug-in set window properties named by
// them without creating them, which fails fatally on a bare test display.
void intern_window_manager_atoms(Display* display)
{
    // False asks the server to create an atom that doesn't exist yet.
    for (const char* name :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, name, False);
}

// WM_NAME for any window manager, _NET_WM_NAME for those that read UTF-8.
void set_title(Display* display, Window window, const std::string& title)
{
    XStoreName(display, window, title.c_str());
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    // The property is a list of 8-bit units, its length counted in bytes without a terminator.
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, bytes,
                    static_cast<int>(title.size()));
}
} // namespace

HostEditorWindow::HostEditorWindow(int width, int height, const std::string& title,
                                   bool makeWindowManagerAtoms)
    : width_(width), height_(height)
{
    // If no display can be opened, the object stays without a connection, and display_ remains
    // null.
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        return;
    if (makeWindowManagerAtoms)
        intern_window_manager_atoms(display_);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                  BlackPixel(display_, screen));
    // StructureNotifyMask brings the DestroyNotify that pumpEvents() looks for.
    XSelectInput(display_, window_, StructureNotifyMask | ExposureMask);
    set_title(display_, window_, title);
    XMapWindow(display_, window_);
    // Waits until the server has handled the requests, so that the window exists for other
    // connections, such as a plug-in's own, when the constructor returns.
    XSync(display_, False);
}

bool displayNamed()
{
    const char* named = std::getenv("DISPLAY");
    return named != nullptr && *named != '\0';
}

// Opens one connection per process and leaves it open, because an X server by default resets and
// forgets its atoms when its last client leaves. The static is set once, so a failed opening is
// remembered too and later calls return false without trying again.
bool keepWindowManagerAtoms()
{
    static Display* const display = []
    {
        Display* opened = XOpenDisplay(nullptr);
        if (opened != nullptr)
        {
            intern_window_manager_atoms(opened);
            XSync(opened, False);
        }
        return opened;
    }();
    return display != nullptr;
}

HostEditorWindow::~HostEditorWindow()
{
    if (display_ == nullptr)
        return;
    if (window_ != 0)
        XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

// Takes what is waiting and returns without blocking when the queue is empty.
void HostEditorWindow::pumpEvents()
{
    if (display_ == nullptr)
        return;
    while (XPending(display_) > 0)
    {
        XEvent event;
        XNextEvent(display_, &event);
        // Another client destroyed the window: naming it again would be an error.
        if (event.type == DestroyNotify && event.xdestroywindow.window == window_)
            window_ = 0;
    }
}

// Removes the window but keeps the connection. The sync makes sure that it is gone from the server
// on return.
void HostEditorWindow::destroy()
{
    if (!isOpen())
        return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
}

void HostEditorWindow::closeConnection()
{
    if (display_ == nullptr)
        return;
    // The server destroys a client's windows when its connection closes, so the window needs no
    // request of its own. Clearing both members leaves the destructor nothing to do.
    XCloseDisplay(display_);
    display_ = nullptr;
    window_ = 0;
}

// Counts direct children only, and gives 0 for a closed window or a failed query. Xlib allocates
// the list even though just its length is wanted, so it has to be freed.
int HostEditorWindow::childCount()
{
    if (!isOpen())
        return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree(children);
    return static_cast<int>(count);
}

// Returns the pixels row by row from the top left, or an empty vector if the window is closed or
// no image comes back. Since it reads the screen, anything covering the window is captured too,
// and the window must lie wholly within the root, or XGetImage raises an X error.
std::vector<uint32_t> HostEditorWindow::capture()
{
    std::vector<uint32_t> pixels;
    if (!isOpen())
        return pixels;
    XSync(display_, False);
    // The root's image holds whatever the children show, whatever their depth.
    int rootX = 0;
    int rootY = 0;
    to_root(display_, window_, 0, 0, rootX, rootY);
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), rootX, rootY, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return pixels;
}

std::string HostEditorWindow::title()
{
    char* name = nullptr;
    if (!isOpen() || XFetchName(display_, window_, &name) == 0 || name == nullptr)
        return std::string();
    // Copied first, because the name belongs to Xlib and is freed next.
    std::string text(name);
    XFree(name);
    return text;
}

void endProcessOnAnyXError(int status)
{
    // Static because Xlib takes a plain function pointer, so the handler can't capture the status.
    // The handler serves the whole process, and a later call changes the status for it.
    static int exitStatus = 0;
    exitStatus = status;
    XSetErrorHandler([](Display*, XErrorEvent*) -> int { std::exit(exitStatus); });
}

// Writes a binary PPM, three bytes per pixel. Sizes that aren't positive or don't match the number
// of pixels are refused before the file is created.
bool writePpm(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height)
{
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    std::fprintf(file.get(), "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const uint32_t rgb =
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            // Splits 0xRRGGBB into its bytes: 0x112233 is written as 0x11, 0x22, 0x33.
            row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(rgb >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(rgb >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(rgb);
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            return false;
    }
    // Buffered data may fail to reach the file only now, and the result of the closing that
    // follows is not looked at.
    return std::fflush(file.get()) == 0;
}

// Descends from the host window to the deepest child under the point, turning the coordinates into
// that child's own on the way. With a child at (10, 20), the point (15, 30) becomes (5, 10). Needs
// an open window.
unsigned long HostEditorWindow::innermostWindowAt(int x, int y, int& windowX, int& windowY)
{
    Window current = window_;
    windowX = x;
    windowY = y;
    for (;;)
    {
        Window child = 0;
        int childX = 0;
        int childY = 0;
        // Translating from a window to itself leaves the point as it is, but reports which child
        // contains it; none means that the search is over.
        if (!XTranslateCoordinates(display_, current, current, windowX, windowY, &childX, &childY, &child) ||
            child == 0)
            return current;
        Window unused = 0;
        XTranslateCoordinates(display_, current, child, windowX, windowY, &childX, &childY, &unused);
        current = child;
        windowX = childX;
        windowY = childY;
    }
}

// Sends the event to the innermost window, as a real click would arrive there, with coordinates
// relative to that window and to the root.
void HostEditorWindow::sendButton(bool press, int x, int y)
{
    int localX = 0;
    int localY = 0;
    const Window target = innermostWindowAt(x, y, localX, localY);
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display_;
    event.xbutton.window = target;
    event.xbutton.root = DefaultRootWindow(display_);
    event.xbutton.x = localX;
    event.xbutton.y = localY;
    to_root(display_, window_, x, y, event.xbutton.x_root, event.xbutton.y_root);
    // X reports the buttons as they were just before the event: none for the press, button 1 for
    // its release.
    event.xbutton.state = press ? 0 : Button1Mask;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(display_, target, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    // XSendEvent only queues the request; without the flush it could wait in the buffer.
    XFlush(display_);
}

void HostEditorWindow::sendMotion(int x, int y)
{
    int localX = 0;
    int localY = 0;
    const Window target = innermostWindowAt(x, y, localX, localY);
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.display = display_;
    event.xmotion.window = target;
    event.xmotion.root = DefaultRootWindow(display_);
    event.xmotion.x = localX;
    event.xmotion.y = localY;
    to_root(display_, window_, x, y, event.xmotion.x_root, event.xmotion.y_root);
    // Button 1 counts as held, so the editor sees a drag and not mere hovering.
    event.xmotion.state = Button1Mask;
    event.xmotion.same_screen = True;
    XSendEvent(display_, target, True, PointerMotionMask | ButtonMotionMask, &event);
    XFlush(display_);
}

void HostEditorWindow::drag(int fromX, int fromY, int toX, int toY, int steps)
{
    if (!isOpen())
        return;
    sendButton(true, fromX, fromY);
    // Multiplying before dividing makes the last step land exactly on the target: from 0 to 10 in
    // 4 steps gives 2, 5, 7, 10. With no steps, only the press and the release are sent.
    for (int step = 1; step <= steps; ++step)
        sendMotion(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
    sendButton(false, toX, toY);
}

// Returns true as soon as done() holds and false once the time is up. At least one round runs,
// even for 0 seconds, and done() is asked before the clock, so success in the last round still
// counts. A rate of 50 sleeps 20000 microseconds between rounds; rates below 1 count as 1.
bool idleEditor(HostedPlugin& plugin, HostEditorWindow& window, double seconds,
                const std::function<bool()>& done, int idlesPerSecond)
{
    const auto period = std::chrono::microseconds(1000000 / std::max(1, idlesPerSecond));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        window.pumpEvents();
        plugin.editIdle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(period);
    }
}
