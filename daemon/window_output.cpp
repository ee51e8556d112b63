#include "window_output.h"

#include <utility>

namespace x10d {

size_t WindowOutput::push(std::vector<uint8_t> bytes, WindowMessage kind) {
    if (bytes.empty()) {
        return 0;
    }
    kept_ += bytes.size();
    messages_.push_back(Message{std::move(bytes), kind});
    size_t dropped = 0;
    // The oldest reports first; the first message stays once the port has
    // taken a part of it, so that what the window reads stays whole.
    auto it = messages_.begin();
    if (sent_ > 0) {
        ++it;
    }
    while (kept_ > kMaxKept && it != messages_.end()) {
        if (it->kind == WindowMessage::Report) {
            kept_ -= it->bytes.size();
            it = messages_.erase(it);
            dropped++;
        } else {
            ++it;
        }
    }
    return dropped;
}

void WindowOutput::flush(const Writer& write) {
    while (!messages_.empty()) {
        const std::vector<uint8_t>& first = messages_.front().bytes;
        const size_t left = first.size() - sent_;
        const size_t taken = write(first.data() + sent_, left);
        sent_ += taken;
        kept_ -= taken;
        if (taken < left) {
            return;  // the port is full: the rest when it can take more
        }
        messages_.pop_front();
        sent_ = 0;
    }
}

void WindowOutput::clear() {
    messages_.clear();
    sent_ = 0;
    kept_ = 0;
}

}  // namespace x10d
