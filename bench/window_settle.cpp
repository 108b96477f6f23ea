// Sends one input event to a window on an X display and reports how long the window's pixels
// kept changing after it: the time from the event to the last change, once no pixel of the window
// has changed for a quiet spell. The X server's damage reports say when to look; a look that finds
// the same pixels as the last one is not a change (a repaint of the same picture).
//
// Usage: window-settle [--each] [--quiet MS] [--timeout MS] [--top ROWS] [--part X,Y,W,H] WINDOW ACTION
//   ACTION: click X Y (window coordinates; the pointer goes back where it was, so that no tooltip
//   opens later) | key KEYS (e.g. Down, ctrl+Home) | focus | resize WIDTH HEIGHT (as a window
//   manager would, one frame of a drag; the larger of both sizes is watched) | none
//   --top: watch only the window's top ROWS rows (leaving out a status bar whose clock and news
//   move on their own); --each: every change on stderr, as it is seen; --part: also the time of
//   the last change inside that rectangle of the window (part_settle_ms); --cpu-of TID: also the CPU
//   time that thread (the app's UI thread: its process id) took from the input to the last change
//   (cpu_ms), which a loaded machine stretches less than the time
// Prints one line: input_at_ms (CLOCK_MONOTONIC, the clock the app's own log marks use), settle_ms,
// changes (looks that found new pixels) and last_change (x,y,w,h of what changed last).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The CPU time a thread has taken so far, in ms (the kernel's schedstat, in ns); -1 if unknown.
double cpuMsOf(int thread)
{
    const std::string path =
        "/proc/" + std::to_string(thread) + "/task/" + std::to_string(thread) + "/schedstat";
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    unsigned long long ns = 0;
    const bool read = std::fscanf(file, "%llu", &ns) == 1;
    std::fclose(file);
    return read ? double(ns) / 1e6 : -1;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "window-settle: %s\n", what);
    std::exit(2);
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's pixels, read from the root window through shared memory so that child windows and
// whatever covers the window count as the trader sees them.
class Grabber {
public:
    Grabber(Display *display, Rect area) : display_(display), area_(area)
    {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, nullptr, &segment_, unsigned(area.width), unsigned(area.height));
        if (!image_) fail("no shared-memory image");
        segment_.shmid =
            shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(image_->height), IPC_CREAT | 0600);
        if (segment_.shmid < 0) fail("no shared memory");
        segment_.shmaddr = image_->data = static_cast<char *>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        if (!XShmAttach(display, &segment_)) fail("shared memory not attached");
        XSync(display, False);
        // Removed now so that it goes away with this process however it ends.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ~Grabber()
    {
        XShmDetach(display_, &segment_);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
    }

    // Reads the pixels now; true (with the changed rectangle) when they differ from the last read.
    // `partChanged`, when given, says whether any of them lies in `part` (window coordinates).
    bool grab(Rect *changed, const Rect &part = {}, bool *partChanged = nullptr)
    {
        if (partChanged) *partChanged = false;
        if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, area_.x, area_.y, AllPlanes))
            fail("the window's pixels could not be read");
        const size_t stride = size_t(image_->bytes_per_line);
        const auto *now = reinterpret_cast<const unsigned char *>(image_->data);
        if (last_.empty()) {
            last_.assign(now, now + stride * size_t(area_.height));
            return false;
        }
        int top = -1, bottom = -1, left = area_.width, right = -1;
        const int bytesPerPixel = std::max(1, image_->bits_per_pixel / 8);
        for (int row = 0; row < area_.height; ++row) {
            const unsigned char *a = now + stride * size_t(row);
            const unsigned char *b = last_.data() + stride * size_t(row);
            if (std::memcmp(a, b, size_t(area_.width * bytesPerPixel)) == 0) continue;
            if (top < 0) top = row;
            bottom = row;
            int first = 0;
            while (std::memcmp(a + first * bytesPerPixel, b + first * bytesPerPixel, size_t(bytesPerPixel)) ==
                   0)
                ++first;
            int last = area_.width - 1;
            while (std::memcmp(a + last * bytesPerPixel, b + last * bytesPerPixel, size_t(bytesPerPixel)) ==
                   0)
                --last;
            left = std::min(left, first);
            right = std::max(right, last);
            if (partChanged && !*partChanged && row >= part.y && row < part.y + part.height) {
                const int from = std::max(first, part.x), to = std::min(last, part.x + part.width - 1);
                for (int x = from; x <= to && !*partChanged; ++x)
                    *partChanged =
                        std::memcmp(a + x * bytesPerPixel, b + x * bytesPerPixel, size_t(bytesPerPixel)) != 0;
            }
        }
        if (top < 0) return false;
        std::memcpy(last_.data(), now, last_.size());
        *changed = {left, top, right - left + 1, bottom - top + 1};
        return true;
    }

private:
    Display *display_;
    Rect area_;
    XShmSegmentInfo segment_{};
    XImage *image_ = nullptr;
    std::vector<unsigned char> last_;
};

void sendKeys(Display *display, std::string_view keys)
{
    std::vector<KeyCode> codes;
    size_t start = 0;
    while (start <= keys.size()) {
        size_t end = keys.find('+', start);
        if (end == std::string_view::npos) end = keys.size();
        std::string name(keys.substr(start, end - start));
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "alt")
            name = "Alt_L";
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (!code) fail("unknown key");
        codes.push_back(code);
        start = end + 1;
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
}

} // namespace

int main(int argc, char **argv)
{
    double quietMs = 400, timeoutMs = 20000;
    int topRows = 0, cpuThread = 0;
    bool eachChange = false;
    Rect part;
    bool watchPart = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const std::string_view option = argv[arg];
        if (option == "--each") {
            eachChange = true;
            continue;
        }
        if (arg + 1 >= argc) fail("an option without its value");
        const char *value = argv[++arg];
        if (option == "--quiet")
            quietMs = std::atof(value);
        else if (option == "--timeout")
            timeoutMs = std::atof(value);
        else if (option == "--part")
            watchPart = std::sscanf(value, "%d,%d,%d,%d", &part.x, &part.y, &part.width, &part.height) == 4;
        else if (option == "--top")
            topRows = std::atoi(value);
        else if (option == "--cpu-of")
            cpuThread = std::atoi(value);
        else
            fail("unknown option");
    }
    if (argc - arg < 2) fail("usage: window-settle [--quiet MS] [--timeout MS] WINDOW ACTION");
    const Window window = Window(std::strtoul(argv[arg], nullptr, 0));
    const std::string action = argv[arg + 1];

    Display *display = XOpenDisplay(nullptr);
    if (!display) fail("no display");
    int damageEvent = 0, damageError = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) fail("no DAMAGE extension");
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) fail("no MIT-SHM extension");
    if (!XTestQueryExtension(display, &damageError, &damageError, &major, &minor)) fail("no XTEST extension");

    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) fail("no such window");
    const Window root = DefaultRootWindow(display);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY, &child);
    // Only what is on the screen can be read.
    Rect area{std::max(0, rootX), std::max(0, rootY), 0, 0};
    int watchedWidth = attributes.width, watchedHeight = attributes.height;
    const bool resize = action == "resize" && argc - arg >= 4;
    if (resize) {
        watchedWidth = std::max(watchedWidth, std::atoi(argv[arg + 2]));
        watchedHeight = std::max(watchedHeight, std::atoi(argv[arg + 3]));
    }
    area.width = std::min(watchedWidth, DisplayWidth(display, DefaultScreen(display)) - area.x);
    area.height = std::min(watchedHeight, DisplayHeight(display, DefaultScreen(display)) - area.y);
    if (topRows > 0) area.height = std::min(area.height, topRows);
    if (area.width <= 0 || area.height <= 0) fail("the window is off the screen");

    auto grabber = std::make_unique<Grabber>(display, area);
    const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    Rect changed;
    grabber->grab(&changed);
    XSync(display, False);

    const double cpuAtInput = cpuThread ? cpuMsOf(cpuThread) : -1;
    double cpuAtLastChange = cpuAtInput;
    const double inputAt = nowMs();
    if (action == "click" && argc - arg >= 4) {
        Window pointerRoot = 0, pointerChild = 0;
        int pointerX = 0, pointerY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        XQueryPointer(display, root, &pointerRoot, &pointerChild, &pointerX, &pointerY, &x, &y, &buttons);
        const int screen = DefaultScreen(display);
        XTestFakeMotionEvent(display, screen, rootX + std::atoi(argv[arg + 2]),
                             rootY + std::atoi(argv[arg + 3]), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XTestFakeMotionEvent(display, screen, pointerX, pointerY, CurrentTime);
    } else if (action == "key" && argc - arg >= 3) {
        sendKeys(display, argv[arg + 2]);
    } else if (resize) {
        XResizeWindow(display, window, unsigned(std::atoi(argv[arg + 2])),
                      unsigned(std::atoi(argv[arg + 3])));
    } else if (action == "focus") {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    } else if (action != "none") {
        fail("unknown action");
    }
    XFlush(display);

    double lastChangeAt = -1, lastPartChangeAt = -1;
    int changes = 0;
    Rect lastChanged;
    for (;;) {
        const double now = nowMs();
        const double quietUntil = std::max(inputAt, lastChangeAt) + quietMs;
        if (now >= quietUntil || now - inputAt >= timeoutMs) break;
        if (!XPending(display)) {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, int(std::min(quietUntil, inputAt + timeoutMs) - now) + 1);
            if (!XPending(display)) continue;
        }
        const double seenAt = nowMs();
        bool damaged = false;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify) damaged = true;
        }
        if (!damaged) continue;
        XDamageSubtract(display, damage, None, None);
        bool partChanged = false;
        if (grabber->grab(&changed, part, watchPart ? &partChanged : nullptr)) {
            if (partChanged) lastPartChangeAt = seenAt;
            if (cpuThread) cpuAtLastChange = cpuMsOf(cpuThread);
            lastChangeAt = seenAt;
            lastChanged = changed;
            ++changes;
            if (eachChange)
                std::fprintf(stderr, "change at %.1f ms: %d,%d,%dx%d\n", seenAt - inputAt, changed.x,
                             changed.y, changed.width, changed.height);
        }
    }
    const bool timedOut = nowMs() - inputAt >= timeoutMs;
    std::printf("input_at_ms=%.1f settle_ms=%.1f changes=%d last_change=%d,%d,%dx%d", inputAt,
                lastChangeAt < 0 ? 0.0 : lastChangeAt - inputAt, changes, lastChanged.x, lastChanged.y,
                lastChanged.width, lastChanged.height);
    if (watchPart)
        std::printf(" part_settle_ms=%.1f", lastPartChangeAt < 0 ? 0.0 : lastPartChangeAt - inputAt);
    if (cpuThread && cpuAtInput >= 0) std::printf(" cpu_ms=%.2f", cpuAtLastChange - cpuAtInput);
    std::printf("%s\n", timedOut ? " timed_out=1" : "");
    XDamageDestroy(display, damage);
    grabber.reset();
    XCloseDisplay(display);
    return timedOut ? 1 : 0;
}
