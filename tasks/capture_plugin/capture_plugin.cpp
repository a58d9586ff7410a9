// capture.so: watches the capture hot key for the whole desktop and tells the
// frame when it is pressed. On X11 the key is grabbed on the root window of
// a connection of the plugin's own, served by a thread of its own; every
// change of key or modifiers is handed to that thread through a pipe, so no
// X call is ever made from the program's thread. The frame is told through
// the post procedure it gave, which must be safe to call from any thread.
// Without an X server (or built without X11) the entry points do nothing.
#include <cstdint>

#if HM_CAPTURE_X11
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#endif

using CapPostProc = void (*)(std::uintptr_t window, unsigned message);

namespace {

constexpr unsigned kHotKeyMessage = 0x0400;
constexpr int kKeyF1 = 112, kKeyF12 = 123;

#if HM_CAPTURE_X11

struct Binding {
    std::uintptr_t window = 0;
    CapPostProc post = nullptr;
    int key = 122;
    bool alt = false, ctrl = false;
};

// The modifiers X reports that have nothing to do with the choice: Caps
// Lock and Num Lock (Mod2 on every common layout). Each grab is made with
// every combination of them, or the key would go dead with a lock on.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask;

// Errors of the plugin's own requests (a grab another client holds, a
// window that went away while it was looked at) are counted, never fatal.
// The handler is process-wide, so changing it is serialised.
std::atomic<int> g_errors{0};
std::mutex g_handlerMutex;
int countError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

class QuietErrors {
public:
    QuietErrors() : lock_(g_handlerMutex), previous_(XSetErrorHandler(countError)) {}
    ~QuietErrors() { XSetErrorHandler(previous_); }

private:
    std::lock_guard<std::mutex> lock_;
    XErrorHandler previous_;
};

class Hook {
public:
    ~Hook() { stop(); }

    void set(const Binding& b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            binding_ = b;
        }
        if (!thread_.joinable()) start();
        else wake('k');
    }
    template <class F>
    void change(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            f(binding_);
        }
        wake('k');
    }
    void stop() {
        if (!thread_.joinable()) return;
        wake('q');
        thread_.join();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
    }

private:
    void start() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;  // no X server: no hot key
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(d);
            return;
        }
        display_ = d;
        thread_ = std::thread([this] { run(); });
    }
    void wake(char c) {
        if (pipe_[1] >= 0) (void)!::write(pipe_[1], &c, 1);
    }

    unsigned modifiers(const Binding& b) const { return (b.alt ? Mod1Mask : 0u) | (b.ctrl ? ControlMask : 0u); }

    void ungrab() {
        if (!grabbedCode_) return;
        const Window root = DefaultRootWindow(display_);
        for (unsigned lock : kLockVariants) XUngrabKey(display_, grabbedCode_, grabbedMods_ | lock, root);
        XSync(display_, False);
        grabbedCode_ = 0;
    }

    void grab() {
        Binding b;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            b = binding_;
        }
        ungrab();
        current_ = b;
        if (b.key < kKeyF1 || b.key > kKeyF12) return;
        const KeyCode code = XKeysymToKeycode(display_, XK_F1 + KeySym(b.key - kKeyF1));
        if (!code) return;
        const Window root = DefaultRootWindow(display_);
        const unsigned mods = modifiers(b);
        // Another client holding the same key makes the grab fail with
        // BadAccess; the default handler would end the program for it.
        XSync(display_, False);
        {
            QuietErrors quiet;
            for (unsigned lock : kLockVariants)
                XGrabKey(display_, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
            XSync(display_, False);
        }
        grabbedCode_ = code;
        grabbedMods_ = mods;
    }

    void run() {
        grab();
        const int xfd = ConnectionNumber(display_);
        bool quit = false;
        while (!quit) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == KeyPress && grabbedCode_ && e.xkey.keycode == grabbedCode_ &&
                    (e.xkey.state & kRelevant) == grabbedMods_ && current_.post)
                    current_.post(current_.window, kHotKeyMessage);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                char c;
                while (::read(pipe_[0], &c, 1) == 1) {
                    if (c == 'q') quit = true;
                    else if (c == 'k') grab();
                }
            }
        }
        ungrab();
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    std::mutex mutex_;
    Binding binding_;
    Binding current_;  // the thread's copy
    std::thread thread_;
    int pipe_[2] = {-1, -1};
    Display* display_ = nullptr;
    KeyCode grabbedCode_ = 0;
    unsigned grabbedMods_ = 0;
};

Hook& hook() {
    static Hook h;
    return h;
}

// The top-level window (a child of the root: the window manager's frame
// when there is one) that holds `w`.
Window topLevelOf(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (w && w != root) {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &kids, &n)) return 0;
        if (kids) XFree(kids);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// The program's own window inside a frame: the one a window manager marks
// with WM_STATE; without a window manager the top-level window itself.
Window clientOf(Display* d, Window w, Atom wmState, int depth) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (wmState && XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                                      &data) == Success) {
        if (data) XFree(data);
        if (type) return w;
    }
    if (depth == 0) return 0;
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &r, &parent, &kids, &count)) return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && !found;) found = clientOf(d, kids[i], wmState, depth - 1);
    if (kids) XFree(kids);
    return found;
}

Window activeWindow(Display* d) {
    const Window root = DefaultRootWindow(d);
    if (const Atom net = XInternAtom(d, "_NET_ACTIVE_WINDOW", True)) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(d, root, net, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success) {
            if (data && n == 1 && format == 32) w = Window(*reinterpret_cast<unsigned long*>(data));
            if (data) XFree(data);
        }
        if (w) return w;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

bool rectOf(Display* d, Window w, bool withBorder, int* rect) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
    const int b = withBorder ? a.border_width : 0;
    rect[0] = x - b;
    rect[1] = y - b;
    rect[2] = x + a.width + b;
    rect[3] = y + a.height + b;
    return true;
}


#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void CAP_SetHookProc(std::uintptr_t window, int key, CapPostProc post) {
#if HM_CAPTURE_X11
    Binding b;
    b.window = window;
    b.post = post;
    b.key = key;
    hook().set(b);
#else
    (void)window, (void)key, (void)post;
#endif
}

__attribute__((visibility("default"))) void CAP_SetHookKeyMod(int alt, int ctrl) {
#if HM_CAPTURE_X11
    hook().change([&](Binding& b) {
        b.alt = alt != 0;
        b.ctrl = ctrl != 0;
    });
#else
    (void)alt, (void)ctrl;
#endif
}

__attribute__((visibility("default"))) void CAP_ResetHookKey(int key) {
#if HM_CAPTURE_X11
    hook().change([&](Binding& b) { b.key = key; });
#else
    (void)key;
#endif
}

__attribute__((visibility("default"))) void CAP_UnsetHookProc() {
#if HM_CAPTURE_X11
    hook().stop();
#endif
}

// The rectangle (left, top, right, bottom in root coordinates) of the active
// window (area 1 or 2) or of the window under the pointer (16), whole or its
// client window only, and that client window's id; 0 when there is none or
// no X server. Asked on the program's thread over a connection of its own.
__attribute__((visibility("default"))) int CAP_GetWindowRect(int area, int contentsOnly, int* rect,
                                                             unsigned long* window) {
#if HM_CAPTURE_X11
    if (!rect) return 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    int ok = 0;
    {
        QuietErrors quiet;
        const Window root = DefaultRootWindow(d);
        Window top = 0;
        if (area == 16) {
            Window r = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) top = child;
        } else if (const Window active = activeWindow(d)) {
            top = topLevelOf(d, active);
        }
        if (top && top != root) {
            Window client = clientOf(d, top, XInternAtom(d, "WM_STATE", True), 3);
            if (!client) client = top;
            ok = rectOf(d, contentsOnly ? client : top, !contentsOnly, rect) ? 1 : 0;
            if (ok && window) *window = client;
        }
        XSync(d, False);
    }
    XCloseDisplay(d);
    return ok;
#else
    (void)area, (void)contentsOnly, (void)rect, (void)window;
    return 0;
#endif
}

}  // extern "C"
