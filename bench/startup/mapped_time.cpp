// Start-up as a user sees it on an X display: milliseconds from starting a program to
// its first top-level window mapped (with a window manager, its frame), for the program
// and a bare Qt window in turn, each start a fresh process.
//
//   bench_mapped [runs] PROGRAM [BARE]   (default 9 runs; BARE defaults to the bare
//                                         window built beside this benchmark)
//
// Needs DISPLAY; bench/startup.sh starts Xvfb and openbox when there is none.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One start: the time to the first MapNotify among the root window's children, or -1.
double timeOnce(xcb_connection_t* c, const std::string& program) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return -1;
    double ms = -1;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(e);
        if (mapped) {
            ms = msSince(t0);
            break;
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    // Windows unmapped and destroyed while it ended are not the next start's.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        std::free(e);
    return ms;
}

struct Figures {
    double median, min, max;
};

Figures figures(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front(), t.back()};
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    int runs = 9;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        runs = std::atoi(argv[1]);
        first = 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [runs] PROGRAM [BARE]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[first];
    std::string bare = argc > first + 1 ? argv[first + 1] : std::string();
    if (bare.empty()) {
        const std::string self = argv[0];
        bare = self.substr(0, self.rfind('/') + 1) + "bench_bare_window";
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> prog, base, ratio;
    timeOnce(c, program); // warm the file cache
    timeOnce(c, bare);
    for (int r = 0; r < runs; ++r) {
        const double b = timeOnce(c, bare);
        const double p = timeOnce(c, program);
        if (b <= 0 || p <= 0) {
            std::fprintf(stderr, "a start showed no window\n");
            return 1;
        }
        base.push_back(b);
        prog.push_back(p);
        ratio.push_back(p / b);
    }
    xcb_disconnect(c);
    std::printf("%-14s %8s %8s %8s   (ms from exec to the first window mapped, %d runs)\n", "",
                "median", "min", "max", runs);
    for (const auto& [name, t] : {std::pair{"program", prog}, {"bare window", base}}) {
        const Figures f = figures(t);
        std::printf("%-14s %8.1f %8.1f %8.1f\n", name, f.median, f.min, f.max);
    }
    const Figures r = figures(ratio);
    std::printf("%-14s %8.2f %8.2f %8.2f   (each start over the bare one before it)\n", "ratio",
                r.median, r.min, r.max);
    return 0;
}
