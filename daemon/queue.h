// The one queue of requests of every client, first in, first out. Each
// request gets a ticket when it is queued, by which its client asks how many
// are ahead of it; the requests of a client that has gone are dropped
// before they are sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "request.h"

namespace x10d {

using Ticket = uint64_t;

struct Queued {
    Ticket ticket = 0;
    Request request;
};

class RequestQueue {
  public:
    // Queues the request at the end; its ticket (never 0).
    Ticket push(Request request);
    // The request at the front, taken out; nullopt when none waits.
    std::optional<Queued> pop();
    // Drops every waiting request of the client, unsent; how many.
    size_t forgetClient(ClientId client);
    // Drops the waiting request of this ticket, unsent (the frames still to
    // go of a request whose earlier frame failed); false when it no longer
    // waits.
    bool drop(Ticket ticket);
    // How many requests wait before the one of this ticket; nullopt when it
    // no longer waits (sent, or dropped).
    std::optional<size_t> ahead(Ticket ticket) const;
    size_t size() const { return waiting_.size(); }
    bool empty() const { return waiting_.empty(); }

  private:
    std::deque<Queued> waiting_;
    Ticket last_ = 0;
};

}  // namespace x10d
