// Asks the top-level window with the given title to close, the way a window
// manager's close button does (WM_DELETE_WINDOW). Waits up to 30 s for it to appear.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// A window without a name is no match. Xlib allocates the name, so it is freed once compared.
bool titled(Display *display, Window window, const char *title)
{
    char *name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

// Searches depth first, because a window manager may wrap a top-level window in a frame of its
// own, leaving it deeper than the root's children. Gives 0 when nothing matches.
Window findWindow(Display *display, Window parent, const char *title)
{
    Window root = 0, ignored = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window with the right title that is not viewable yet is passed over, though its
        // children are still searched.
        if (titled(display, children[i], title) && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        else
            found = findWindow(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 means bad usage or no display, and 1 that no window was found. 0 says the
    // request was sent, not that the window closed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11_close_window TITLE\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_close_window: no X display\n");
        return 2;
    }
    Window window = 0;
    // 300 tries with 100 ms between them make up the 30 seconds.
    for (int attempt = 0; attempt < 300 && !window; ++attempt) {
        window = findWindow(display, DefaultRootWindow(display), argv[1]);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!window) {
        std::fprintf(stderr, "x11_close_window: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the X server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
