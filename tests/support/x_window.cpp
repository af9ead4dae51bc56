#include "tests/support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <vector>

namespace kt::test {

namespace {

// The window's _NET_WM_PID, 0 when it has none.
pid_t WindowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// Top-level windows and their direct children (a toolkit may put the property on either).
std::vector<Window> Candidates(Display* display) {
    std::vector<Window> out;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) out.push_back(children[i]);
    if (children) XFree(children);
    return out;
}

// The first top-level window whose _NET_WM_PID is `pid`; 0 when none.
Window WindowOf(Display* display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (Window window : Candidates(display)) {
        if (WindowPid(display, window, pidAtom) == pid) return window;
    }
    return 0;
}

}  // namespace

bool CloseWindowsOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    bool sent = false;
    for (Window window : Candidates(display)) {
        if (WindowPid(display, window, pidAtom) != pid) continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, window, False, NoEventMask, &event) != 0 || sent;
    }
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

bool ReadWindowIcon(pid_t pid, WindowIcon& out) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool read = false;
    if (const Window window = WindowOf(display, pid)) {
        const Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Up to 1 MiB of 32-bit items: far more than any icon of a test holds.
        if (XGetWindowProperty(display, window, iconAtom, 0, 1 << 18, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32 && count >= 2) {
            // Format 32 items arrive as longs, whatever their width.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            const unsigned long w = items[0], h = items[1];
            if (w > 0 && h > 0 && w <= 1024 && h <= 1024 && w * h <= count - 2) {
                out.width = static_cast<uint32_t>(w);
                out.height = static_cast<uint32_t>(h);
                out.pixels.assign(items + 2, items + 2 + w * h);
                read = true;
            }
        }
        if (data) XFree(data);
    }
    XCloseDisplay(display);
    return read;
}

PresentedFrames::~PresentedFrames() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
}

bool PresentedFrames::Watch(pid_t pid) {
    if (reader_.joinable()) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int eventBase = 0, errorBase = 0;
    const Window window = WindowOf(display, pid);
    if (!XDamageQueryExtension(display, &eventBase, &errorBase) || window == 0) {
        XCloseDisplay(display);
        return false;
    }
    // Raw rectangles: a report for every drawing, not one until the damage is taken away.
    // The damage object lives as long as the connection (closing it frees the object; freeing
    // it by hand would be an error once the window has gone with its program).
    XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    reader_ = std::thread([this, display, eventBase] { Run(display, eventBase); });
    return true;
}

void PresentedFrames::Run(void* opaque, int eventBase) {
    Display* display = static_cast<Display*>(opaque);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!stop_.load()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != eventBase + XDamageNotify) continue;
            // One drawing may damage several rectangles; the last of them says no more follow.
            if (!reinterpret_cast<XDamageNotifyEvent*>(&event)->more) count_.fetch_add(1);
        }
        poll(&fd, 1, 50);
    }
    XCloseDisplay(display);
}

bool PresentedFrames::WaitFor(uint64_t count, std::chrono::milliseconds gap) const {
    uint64_t seen = count_.load();
    auto last = std::chrono::steady_clock::now();
    while (seen < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        if (const uint64_t n = count_.load(); n != seen) {
            seen = n;
            last = now;
        } else if (now - last >= gap) {
            return false;
        }
    }
    return true;
}

}  // namespace kt::test
