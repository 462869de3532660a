/* A bare Xlib window the X11 layer's tests drive: it prints, one line each, what the
 * X server really delivered to it, so a test can tell that a synthesised event arrived
 * where it was aimed and with what.
 *
 *   ready                      mapped and listening
 *   press B X Y / release B X Y  pointer button B at (X, Y) in the window
 *   key NAME MODS              key press: keysym name (or U+XXXX) and held modifiers
 *                              (ctrl, alt, shift, joined by '+', or "-")
 *   closing                    the window manager asked it to close; it exits
 *
 *   --class NAME   instance part of WM_CLASS (default: none, so the program's name)
 *   --title TEXT   window title (default "X11 Probe")
 *   --type dock    a panel (_NET_WM_WINDOW_TYPE_DOCK) instead of a normal window
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void mods(unsigned state, char* out, size_t size) {
    out[0] = '\0';
    const struct { unsigned mask; const char* name; } names[] = {
        {ControlMask, "ctrl"}, {Mod1Mask, "alt"}, {ShiftMask, "shift"}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (!(state & names[i].mask)) continue;
        if (out[0]) strncat(out, "+", size - strlen(out) - 1);
        strncat(out, names[i].name, size - strlen(out) - 1);
    }
    if (!out[0]) strncpy(out, "-", size);
}

int main(int argc, char** argv) {
    const char* klass = NULL;
    const char* title = "X11 Probe";
    int dock = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--class") == 0) klass = argv[i + 1];
        else if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        else if (strcmp(argv[i], "--type") == 0) dock = strcmp(argv[i + 1], "dock") == 0;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0,
                                         BlackPixel(dpy, 0), WhitePixel(dpy, 0));
    /* The title as toolkits give it: UTF-8 in _NET_WM_NAME (WM_NAME is Latin-1). */
    XStoreName(dpy, w, title);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char*)title, (int)strlen(title));
    if (klass) {
        XClassHint hint = {(char*)klass, (char*)"OvrinProbe"};
        XSetClassHint(dpy, w, &hint);
    }
    const long pid = (long)getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
    if (dock) {
        const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        (const unsigned char*)&type, 1);
    }
    Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, w, &delete_window, 1);
    XSelectInput(dpy, w, ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy, w);
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        char m[32];
        switch (e.type) {
            case MapNotify: printf("ready\n"); break;
            case ButtonPress:
            case ButtonRelease:
                printf("%s %u %d %d\n", e.type == ButtonPress ? "press" : "release", e.xbutton.button, e.xbutton.x,
                       e.xbutton.y);
                break;
            case KeyPress: {
                char text[16];
                KeySym sym = NoSymbol;
                XLookupString(&e.xkey, text, sizeof text, &sym, NULL);
                mods(e.xkey.state, m, sizeof m);
                const char* name = sym >= 0x1000100 ? NULL : XKeysymToString(sym);
                if (name) printf("key %s %s\n", name, m);
                else printf("key U+%04lX %s\n", (unsigned long)(sym & 0xFFFFFF), m);
                break;
            }
            case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
            case ClientMessage:
                if ((Atom)e.xclient.data.l[0] == delete_window) {
                    printf("closing\n");
                    XCloseDisplay(dpy);
                    return 0;
                }
                break;
            default: break;
        }
    }
}
