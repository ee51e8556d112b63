/*
 * Keeps the waiting requests in one deque in rising ticket order: push numbers and appends, pop
 * takes from the front, and the other methods search by client or ticket. No lock is taken here.
 */
#include "queue.h"

#include <algorithm>
#include <utility>

namespace x10d {

Ticket RequestQueue::push(Request request) {
    // Incremented before use, so the first ticket is 1.
    waiting_.push_back({++last_, std::move(request)});
    return last_;
}

std::optional<Queued> RequestQueue::pop() {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    Queued front = std::move(waiting_.front());
    waiting_.pop_front();
    return front;
}

size_t RequestQueue::forgetClient(ClientId client) {
    // The requests kept close up in their old order; the count must precede the erase, which
    // invalidates `gone`.
    auto gone = std::remove_if(waiting_.begin(), waiting_.end(),
                               [client](const Queued& q) { return q.request.client == client; });
    size_t count = static_cast<size_t>(waiting_.end() - gone);
    waiting_.erase(gone, waiting_.end());
    return count;
}

bool RequestQueue::drop(Ticket ticket) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [ticket](const Queued& q) { return q.ticket == ticket; });
    if (it == waiting_.end()) {
        return false;
    }
    waiting_.erase(it);
    return true;
}

std::optional<size_t> RequestQueue::ahead(Ticket ticket) const {
    for (size_t i = 0; i < waiting_.size(); i++) {
        if (waiting_[i].ticket == ticket) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace x10d
