#pragma once
// A display of its own for the benchmarks that time a real process from
// outside: an Xvfb started for the run, keys sent through XTest as a
// keyboard sends them, windows found and read off the screen (MIT-SHM), and
// a window closed as a window manager closes it. Nothing here knows the
// program: what a process shows is read from the X server alone. Included
// after Qt's headers: Xlib's macros clash with Qt's names, and are taken
// back at the end.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Shown {
    Window id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a window showed at one moment: 32-bit pixels, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture&) const = default;
};

// Pixels that changed while a window stood still (a cursor blinking), left
// out when a picture is compared with the one it should end as.
struct Mask {
    std::vector<bool> ignored;
    // True when `now` shows what `final` shows outside the ignored pixels.
    bool matches(const Picture& now, const Picture& final) const
    {
        if (now.width != final.width || now.height != final.height)
            return false;
        for (size_t i = 0; i < now.pixels.size(); ++i)
            if (now.pixels[i] != final.pixels[i] && !(i < ignored.size() && ignored[i]))
                return false;
        return true;
    }
    void add(const Picture& a, const Picture& b)
    {
        ignored.resize(a.pixels.size());
        for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
            if (a.pixels[i] != b.pixels[i])
                ignored[i] = true;
    }
    size_t count() const { return size_t(std::count(ignored.begin(), ignored.end(), true)); }
};

// The processes a run started, ended with it when it is stopped from outside.
inline pid_t g_server = -1;
inline pid_t g_child = -1;

inline void kill_started()
{
    if (g_child > 0)
        ::kill(g_child, SIGKILL);
    if (g_server > 0)
        ::kill(g_server, SIGTERM);
}

inline void end_started(int)
{
    kill_started();
    ::_exit(1);
}

inline void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class XDisplay {
public:
    static constexpr int WIDTH = 1920;
    static constexpr int HEIGHT = 1080;

    // An Xvfb on the first free display from :70; false when none came up.
    bool start()
    {
        for (int n = 70; n < 200; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st {};
            if (::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0)
                continue;
            m_name = ":" + std::to_string(n);
            const std::string screen = std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24";
            m_server = ::fork();
            if (m_server == 0) {
                ::setpgid(0, 0);
                std::freopen("/dev/null", "w", stderr);
                ::execlp("Xvfb", "Xvfb", m_name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                         "-noreset", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            g_server = m_server;
            ::signal(SIGTERM, end_started);
            ::signal(SIGINT, end_started);
            std::atexit(kill_started);
            for (int i = 0; i < 500 && !m_dpy; ++i) {
                sleep_ms(20);
                int status = 0;
                if (::waitpid(m_server, &status, WNOHANG) == m_server) {
                    m_server = -1;
                    break;
                }
                m_dpy = XOpenDisplay(m_name.c_str());
            }
            if (m_dpy)
                break;
            stop();
        }
        if (!m_dpy)
            return false;
        // A window may go between the listing and the look at it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_root = DefaultRootWindow(m_dpy);
        m_pid_atom = XInternAtom(m_dpy, "_NET_WM_PID", False);
        m_protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
        m_delete = XInternAtom(m_dpy, "WM_DELETE_WINDOW", False);
        m_image = XShmCreateImage(m_dpy, DefaultVisual(m_dpy, 0), unsigned(DefaultDepth(m_dpy, 0)), ZPixmap, nullptr,
                                  &m_shm, WIDTH, HEIGHT);
        m_shm.shmid = ::shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * HEIGHT, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(::shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(m_dpy, &m_shm);
        XSync(m_dpy, False);
        ::shmctl(m_shm.shmid, IPC_RMID, nullptr);
        return true;
    }

    ~XDisplay() { stop(); }

    const std::string& name() const { return m_name; }

    // The viewable top-level windows of process `pid`, in stacking order.
    std::vector<Shown> windows_of(pid_t pid)
    {
        std::vector<Shown> found;
        Window root_back = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_dpy, m_root, &root_back, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs {};
            if (!XGetWindowAttributes(m_dpy, children[i], &attrs) || attrs.map_state != IsViewable)
                continue;
            if (pid_of(children[i]) != pid)
                continue;
            found.push_back({ children[i], attrs.x, attrs.y, attrs.width, attrs.height });
        }
        if (children)
            XFree(children);
        return found;
    }

    // What the screen shows where `window` stands.
    Picture grab(const Shown& window)
    {
        Picture picture;
        const int x = std::max(0, window.x);
        const int y = std::max(0, window.y);
        picture.width = std::min(window.width, WIDTH - x);
        picture.height = std::min(window.height, HEIGHT - y);
        if (picture.width <= 0 || picture.height <= 0)
            return picture;
        if (!XShmGetImage(m_dpy, m_root, m_image, 0, 0, AllPlanes))
            return picture;
        picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
        for (int row = 0; row < picture.height; ++row)
            std::memcpy(&picture.pixels[size_t(row) * size_t(picture.width)],
                        m_image->data + size_t(y + row) * size_t(m_image->bytes_per_line) + size_t(x) * 4,
                        size_t(picture.width) * 4);
        return picture;
    }

    // The keyboard's focus on `window`, as a window manager gives it.
    void focus(const Shown& window)
    {
        XSetInputFocus(m_dpy, window.id, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(m_dpy, 0, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
        XSync(m_dpy, False);
    }

    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_dpy, sym);
        XTestFakeKeyEvent(m_dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(m_dpy, code, False, CurrentTime);
        XSync(m_dpy, False);
    }

    // Letters and digits, typed key by key.
    void type(const std::string& text)
    {
        for (const char c : text)
            key(KeySym(static_cast<unsigned char>(c)));
    }

    // The close a window manager asks for when its close button is pressed.
    void close(const Shown& window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.id;
        event.xclient.message_type = m_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(m_delete);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_dpy, window.id, False, NoEventMask, &event);
        XSync(m_dpy, False);
    }

private:
    pid_t pid_of(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(m_dpy, window, m_pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data)
                == Success
            && data && items == 1)
            pid = pid_t(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    void stop()
    {
        if (m_dpy) {
            if (m_image) {
                XShmDetach(m_dpy, &m_shm);
                XDestroyImage(m_image);
                ::shmdt(m_shm.shmaddr);
                m_image = nullptr;
            }
            XCloseDisplay(m_dpy);
            m_dpy = nullptr;
        }
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
            m_server = -1;
            g_server = -1;
        }
    }

    std::string m_name;
    pid_t m_server = -1;
    Display* m_dpy = nullptr;
    Window m_root = 0;
    Atom m_pid_atom = 0;
    Atom m_protocols = 0;
    Atom m_delete = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm {};
};

} // namespace bench

#undef Bool
#undef Status
#undef None
#undef Always
#undef Unsorted
#undef CursorShape
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease
#undef Expose
#undef FontChange
