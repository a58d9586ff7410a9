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

std::atomic<int> g_grabErrors{0};
int countError(Display*, XErrorEvent*) {
    ++g_grabErrors;
    return 0;
}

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
        g_grabErrors = 0;
        XErrorHandler previous = XSetErrorHandler(countError);
        for (unsigned lock : kLockVariants) XGrabKey(display_, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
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

}  // extern "C"
