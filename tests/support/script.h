// Runs the real program (WINMAIN, its loop and all) while a script of steps
// drives it the way a user would. The steps are checked from a Qt timer,
// which fires inside the program's own GetMessage/PeekMessage and inside its
// modal boxes, exactly where real input would arrive.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "win16.h"

namespace testsupport {

class Script {
  public:
    using Clock = std::chrono::steady_clock;

    // Runs `action` once `ready` holds.
    Script& when(std::string what, std::function<bool()> ready, std::function<void()> action = {}) {
        steps_.push_back({std::move(what), std::move(ready), std::move(action), 0});
        return *this;
    }

    // Runs `action` `ms` milliseconds after the previous step ran.
    Script& after(int ms, std::string what, std::function<void()> action) {
        steps_.push_back({std::move(what), nullptr, std::move(action), ms});
        return *this;
    }

    // Starts the program and drives it. When the last step has run the
    // program is told to quit; if a step is not reached within timeoutMs the
    // test fails naming it, and the program is told to quit all the same.
    // Returns WINMAIN's result.
    int run(int timeoutMs = 10000) {
        QTimer ticker;
        start_ = last_ = Clock::now();
        QObject::connect(&ticker, &QTimer::timeout, [&] { tick(timeoutMs); });
        ticker.start(2);
        int result =
            WINMAIN(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<LPSTR>(""), SW_SHOWNORMAL);
        ticker.stop();
        EXPECT_EQ(next_, steps_.size()) << "the program ended before every step had run";
        return result;
    }

    // Milliseconds since run() started.
    long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }

  private:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> action;
        int delayMs;
    };

    void tick(int timeoutMs) {
        if (done_ || busy_) {
            return;
        }
        busy_ = true;  // an action may run a modal loop that ticks again
        while (next_ < steps_.size()) {
            Step& s = steps_[next_];
            bool go =
                s.ready ? s.ready() : Clock::now() - last_ >= std::chrono::milliseconds(s.delayMs);
            if (!go) {
                break;
            }
            next_++;
            last_ = Clock::now();
            if (s.action) {
                s.action();
            }
        }
        if (next_ == steps_.size()) {
            done_ = true;
            PostQuitMessage(0);
        } else if (elapsedMs() > timeoutMs) {
            ADD_FAILURE() << "step not reached: " << steps_[next_].what;
            done_ = true;
            PostQuitMessage(0);
        }
        busy_ = false;
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool done_ = false;
    bool busy_ = false;
    Clock::time_point start_, last_;
};

}  // namespace testsupport
