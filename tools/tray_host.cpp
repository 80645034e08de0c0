// Stands in for a desktop's notification area on a bare X server (Xvfb): it
// owns the system-tray selection, so that a program started there finds a
// tray, puts its icon in it and stays hidden the way it does on a desktop.
// The icons are never shown. Used by scripts/measure-idle.sh --tray.
//
//     tray_host            (DISPLAY names the server; ends with it or on a signal)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "tray_host: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const Window owner = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    if (XGetSelectionOwner(display, selection) != owner) {
        std::fprintf(stderr, "tray_host: another tray owns %s\n", name.c_str());
        return 1;
    }
    // Tell the programs that wait for a tray that one is there now.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XFlush(display);
    std::printf("tray_host: owning %s\n", name.c_str());
    std::fflush(stdout);
    // Dock requests and everything else are left unanswered.
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
