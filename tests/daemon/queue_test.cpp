// The request queue: first in, first out across clients; a gone client's
// requests dropped unsent; how many wait ahead of a request; and each
// command's frame and wait.
#include "queue.h"

#include <gtest/gtest.h>

#include "bytes.h"

using daemontest::Bytes;
using daemontest::frame;
using namespace x10d;

namespace {

// Builds requests whose last frame byte is a tag, then puts them through the queue and looks at
// what comes back. Each push gives a ticket, and that ticket is the handle for asking how many
// wait ahead, for dropping one request and for checking what a pop returns. The tests change one
// queue step by step, so each expectation depends on the calls before it. The final table leaves
// the queue alone and compares the request builders' frames, reply kinds and waits with literal
// values.
Request tagged(ClientId client, uint8_t tag) {
    Request r = baseRequest(client, 0);
    r.frame.back() = tag;  // tells the requests apart
    return r;
}

}  // namespace

TEST(DaemonQueue, FirstInFirstOutAcrossClients) {
    RequestQueue q;
    Ticket t1 = q.push(tagged(1, 0xA1));
    Ticket t2 = q.push(tagged(2, 0xB1));
    Ticket t3 = q.push(tagged(1, 0xA2));
    Ticket t4 = q.push(tagged(3, 0xC1));
    // The count is taken before the first pop, while the four requests still wait.
    EXPECT_EQ(q.size(), 4u);
    const std::vector<std::pair<Ticket, uint8_t>> order = {
        {t1, 0xA1}, {t2, 0xB1}, {t3, 0xA2}, {t4, 0xC1}};
    for (const auto& [ticket, tag] : order) {
        auto next = q.pop();
        // pop() gives an optional, so this must stop the test on an empty queue before the lines
        // below dereference it.
        ASSERT_TRUE(next);
        EXPECT_EQ(next->ticket, ticket);
        EXPECT_EQ(next->request.frame.back(), tag);
    }
    EXPECT_FALSE(q.pop());
}

TEST(DaemonQueue, GoneClientDroppedUnsentOthersKeepTheirOrder) {
    RequestQueue q;
    // The tickets of client 1 are not kept, since its three requests are to go together and are
    // not looked up again.
    q.push(tagged(1, 0xA1));
    Ticket b1 = q.push(tagged(2, 0xB1));
    q.push(tagged(1, 0xA2));
    Ticket b2 = q.push(tagged(2, 0xB2));
    q.push(tagged(1, 0xA3));
    EXPECT_EQ(q.forgetClient(1), 3u);
    // The count is of requests removed by this call, so a second call for the same client finds
    // none and gives 0 rather than failing.
    EXPECT_EQ(q.forgetClient(1), 0u);
    EXPECT_EQ(q.size(), 2u);
    auto first = q.pop();
    auto second = q.pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->ticket, b1);
    EXPECT_EQ(first->request.frame.back(), 0xB1);
    EXPECT_EQ(second->ticket, b2);
    EXPECT_EQ(second->request.frame.back(), 0xB2);
    EXPECT_FALSE(q.pop());
}

TEST(DaemonQueue, OneTicketDroppedTheRestKeepTheirOrder) {
    RequestQueue q;
    Ticket t1 = q.push(tagged(1, 0xA1));
    Ticket t2 = q.push(tagged(1, 0xA2));
    Ticket t3 = q.push(tagged(2, 0xB1));
    EXPECT_TRUE(q.drop(t2));
    // A ticket is good for one drop; the second try reports false and leaves the other requests
    // alone.
    EXPECT_FALSE(q.drop(t2));
    // t3 had two requests ahead of it, t1 and t2. With t2 dropped the answer is 1, so a dropped
    // request is not counted as still waiting.
    EXPECT_EQ(q.ahead(t3), 1u);
    auto first = q.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticket, t1);
    EXPECT_EQ(first->request.frame.back(), 0xA1);
    auto second = q.pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.frame.back(), 0xB1);
    EXPECT_FALSE(q.drop(t1));  // sent already
    EXPECT_FALSE(q.pop());
}

TEST(DaemonQueue, RequestsAheadOfEachTicket) {
    RequestQueue q;
    Ticket a1 = q.push(tagged(1, 0xA1));
    Ticket b1 = q.push(tagged(2, 0xB1));
    Ticket c1 = q.push(tagged(3, 0xC1));
    Ticket b2 = q.push(tagged(2, 0xB2));
    EXPECT_EQ(q.ahead(a1), 0u);
    EXPECT_EQ(q.ahead(b1), 1u);
    EXPECT_EQ(q.ahead(c1), 2u);
    EXPECT_EQ(q.ahead(b2), 3u);
    q.pop();  // a1 goes to the line
    // A popped request has no place in the queue, which is an empty optional and not the 0 that
    // b1, now next in line, gets.
    EXPECT_FALSE(q.ahead(a1));
    EXPECT_EQ(q.ahead(b1), 0u);
    EXPECT_EQ(q.ahead(b2), 2u);
    // Takes a request out of the middle: b2 had b1 and c1 ahead, so its count falls from 2 to 1.
    q.forgetClient(3);
    EXPECT_FALSE(q.ahead(c1));
    EXPECT_EQ(q.ahead(b2), 1u);
}

// Each command's frame, the reply it expects and its wait.
struct RequestCase {
    const char* name;
    Request request;
    Bytes frame;
    Expect expect;
    // Milliseconds, and part of what is tested: the same command can wait differently by its
    // scope, as 2000 for off with one unit and 10000 for all-off.
    int waitMs;
};

TEST(DaemonQueue, EachCommandsFrameAndWait) {
    // The unit mask goes out low byte first, so 0x8000 becomes 0x00, 0x80. The last byte of the
    // six-byte frames is the low byte of the sum of the four before it: for "on A1", 0x02 + 0x60 +
    // 0x00 + 0x80 = 0xE2; for "dim A3 8" the sum is 0x105, which leaves 0x05. The house-wide rows
    // pass a mask of 0 and expect 0xFF, 0xFF in the frame.
    const RequestCase cases[] = {
        {"on A1", directRequest(1, Command::On, 0, 0x8000),
         frame({0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}), Expect::Direct, 2000},
        {"off B16", directRequest(1, Command::Off, 1, 0x0001),
         frame({0x01, 0x03, 0xE0, 0x01, 0x00, 0xE4}), Expect::Direct, 2000},
        {"dim A3 8", directRequest(1, Command::Dim, 0, 0x2000, 8),
         frame({0x01, 0x85, 0x60, 0x00, 0x20, 0x05}), Expect::Direct, 10000},
        {"fade A1", directRequest(1, Command::Fade, 0, 0x8000),
         frame({0x01, 0x04, 0x60, 0x00, 0x80, 0xE4}), Expect::Direct, 10000},
        {"up A1", directRequest(1, Command::Up, 0, 0x8000),
         frame({0x01, 0x06, 0x60, 0x00, 0x80, 0xE6}), Expect::Direct, 10000},
        {"all-off M", directRequest(1, Command::AllOff, 12, 0),
         frame({0x01, 0x03, 0x00, 0xFF, 0xFF, 0x01}), Expect::Direct, 10000},
        {"all-off B", directRequest(1, Command::AllOff, 1, 0),
         frame({0x01, 0x03, 0xE0, 0xFF, 0xFF, 0xE1}), Expect::Direct, 10000},
        {"all-on A", directRequest(1, Command::AllOn, 0, 0),
         frame({0x01, 0x02, 0x60, 0xFF, 0xFF, 0x60}), Expect::Direct, 10000},
        {"all-lamps-fade A", directRequest(1, Command::AllLampsFade, 0, 0),
         frame({0x01, 0x04, 0x60, 0xFF, 0xFF, 0x62}), Expect::Direct, 20000},
        {"all-lamps-dim A 8", directRequest(1, Command::AllLampsDim, 0, 0, 8),
         frame({0x01, 0x85, 0x60, 0xFF, 0xFF, 0xE3}), Expect::Direct, 20000},
        {"clock", clockRequest(1), frame({0x04}), Expect::Clock, 2000},
        {"clock set 13:45 Wed", clockSetRequest(1, 13, 45, 0x04),
         frame({0x02, 0x2D, 0x0D, 0x04, 0x3E}), Expect::Ack, 2000},
        {"base P", baseRequest(1, 15), frame({0x00, 0xC0}), Expect::Ack, 2000},
    };
    for (const RequestCase& c : cases) {
        // Puts the row's name into a failure message, as the loop would otherwise give the same
        // source line for every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.frame, c.frame);
        EXPECT_EQ(c.request.expect, c.expect);
        EXPECT_EQ(c.request.waitMs, c.waitMs);
    }
}
