#include "tests/support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

}  // namespace kt::test
