#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kt::test {

// Closes a program's window as a window manager's close button does: a WM_DELETE_WINDOW request
// to every top-level window on the test's display whose _NET_WM_PID is `pid`. False when the
// display cannot be opened or no such window exists.
bool CloseWindowsOf(pid_t pid);

// The icon a program's window offers to window managers (_NET_WM_ICON): its first image, each
// pixel 0xAARRGGBB, rows top down.
struct WindowIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
};
// The icon of the top-level window whose _NET_WM_PID is `pid`. False when the display cannot be
// opened, no such window exists or it has no icon.
bool ReadWindowIcon(pid_t pid, WindowIcon& out);

// Counts the frames a program presents to its window on the test's display, as the display
// server sees them: each finished drawing into the window (a present) is one damage report of
// the X DAMAGE extension. A background thread reads the reports until the counter goes.
class PresentedFrames {
public:
    PresentedFrames() = default;
    ~PresentedFrames();
    PresentedFrames(const PresentedFrames&) = delete;
    PresentedFrames& operator=(const PresentedFrames&) = delete;

    // Starts counting the frames of the top-level window whose _NET_WM_PID is `pid`. False when
    // the display cannot be opened, it has no DAMAGE extension or no such window exists.
    bool Watch(pid_t pid);
    // Frames presented since Watch.
    uint64_t Count() const { return count_.load(); }
    // Waits until Count() reaches `count` while frames keep coming: false once no frame has come
    // for `gap`.
    bool WaitFor(uint64_t count, std::chrono::milliseconds gap) const;

private:
    void Run(void* display, int eventBase);

    std::atomic<uint64_t> count_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace kt::test
