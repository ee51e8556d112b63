/*
 * Keeps a single status line on standard error while a command waits. Both classes test once, at
 * construction, whether that is a terminal, and print nothing otherwise. Each update redraws the
 * line in place, and end(), which the destructors call too, erases it.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace x10ctl {

Progress::Progress() : shown_(isatty(STDERR_FILENO) == 1) {}

void Progress::begin(const std::string& what, int seconds) {
    what_ = what;
    seconds_ = seconds;
    elapsed_ = 0;
    active_ = true;
    show();
}

void Progress::tick() {
    // A tick before begin() or after end() is ignored, so it cannot bring back a cleared line.
    if (active_) {
        elapsed_++;
        show();
    }
}

void Progress::end() {
    if (active_ && shown_) {
        // Return to column 0, then erase to the line's end.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    active_ = false;
}

void Progress::show() {
    if (!shown_) {
        return;
    }
    std::fprintf(stderr, "\r\033[Kx10ctl: %s: waiting for the interface, %d s of %d", what_.c_str(),
                 elapsed_, seconds_);
    std::fflush(stderr);
}

QueueProgress::QueueProgress(std::string what)
    : shown_(isatty(STDERR_FILENO) == 1), what_(std::move(what)) {}

void QueueProgress::ahead(long requests) {
    if (!shown_) {
        return;
    }
    active_ = true;
    std::fprintf(stderr, "\r\033[Kx10ctl: %s: waiting in x10d's queue, %ld %s ahead", what_.c_str(),
                 requests, requests == 1 ? "request" : "requests");
    std::fflush(stderr);
}

void QueueProgress::end() {
    if (active_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    active_ = false;
}

}  // namespace x10ctl
