#include "exchange.h"

#include <algorithm>

namespace x10d {

std::optional<TimePoint> Exchange::deadline() const {
    if (!current_) {
        return std::nullopt;
    }
    return deadline_;
}

void Exchange::listen(Phase phase) {
    phase_ = phase;
    late_ = false;
    message_start(&reader_, phase == Phase::Ack ? ACK_COUNTED : EVENT_COUNTED);
}

bool Exchange::tooLate(const Request& r, TimePoint now) {
    if (!r.answerBy) {
        return false;
    }
    // The frame and its reply at the serial line's speed, whatever the port:
    // the least time the interface takes to answer.
    size_t reply = r.expect == Expect::Ack     ? ACK_LENGTH
                   : r.expect == Expect::Clock ? CLOCK_REPLY_LENGTH
                                               : DIRECT_REPLY_LENGTH;
    return now + kByteTime * static_cast<long>(r.frame.size() + reply) > *r.answerBy;
}

void Exchange::start(TimePoint now) {
    if (current_) {
        return;  // the owner started the next already, from its answer
    }
    for (;;) {
        current_ = queue_.pop();
        if (!current_) {
            listen(Phase::Idle);
            return;
        }
        if (!tooLate(current_->request, now)) {
            break;
        }
        // Its asker has given up on it, or will have before its answer could
        // come: sent now, it would be carried out after its asker was told
        // there was no answer.
        Answer dropped{current_->request.client, current_->ticket, Outcome::Dropped, {}};
        current_.reset();
        owner_.answer(dropped);
        if (current_) {
            return;  // the owner started the next already, from its answer
        }
    }
    const Request& r = current_->request;
    deadline_ = now + std::chrono::milliseconds(r.waitMs);
    if (r.answerBy && *r.answerBy < deadline_) {
        deadline_ = *r.answerBy;
    }
    earliest_ = now + byteTime_ * static_cast<long>(r.frame.size());
    reply_.clear();
    // A message cut off by the frame is dropped, as the window and x10ctl
    // drop what came before their frame: its rest could only be misread.
    listen(r.expect == Expect::Clock ? Phase::Reply : Phase::Ack);
    owner_.write(r.frame);
}

void Exchange::finish(Outcome outcome, TimePoint now) {
    Answer a;
    a.client = current_->request.client;
    a.ticket = current_->ticket;
    a.outcome = outcome;
    if (outcome == Outcome::Done) {
        a.reply = std::move(reply_);
    }
    if (outcome == Outcome::NoAnswer && current_->request.expect != Expect::Clock) {
        lateUntil_ = now + std::chrono::milliseconds(WAIT_ACK);
    } else {
        lateUntil_ = TimePoint{};
    }
    current_.reset();
    reply_.clear();
    owner_.answer(a);
    start(now);
}

void Exchange::abandon() {
    std::vector<Answer> answers;
    if (current_) {
        answers.push_back({current_->request.client, current_->ticket, Outcome::LineDown, {}});
        current_.reset();
    }
    while (auto next = queue_.pop()) {
        answers.push_back({next->request.client, next->ticket, Outcome::LineDown, {}});
    }
    reply_.clear();
    lateUntil_ = TimePoint{};
    listen(Phase::Idle);
    for (const Answer& a : answers) {
        owner_.answer(a);
    }
}

void Exchange::poll(TimePoint now) {
    if (current_ && now >= deadline_) {
        finish(Outcome::NoAnswer, now);
    } else if (!current_ && !queue_.empty()) {
        start(now);
    }
}

void Exchange::feed(const uint8_t* bytes, size_t count, TimePoint now) {
    // Bytes that come once the wait has run out are too late for it.
    poll(now);
    for (size_t i = 0; i < count; i++) {
        take(bytes[i], now);
    }
}

void Exchange::take(uint8_t byte, TimePoint now) {
    if (reader_.syncs == 0 && byte == 0xFF) {
        begun_ = now;
    }
    if (message_take(&reader_, byte)) {
        whole(now);
        return;
    }
    if (reader_.syncs == SYNC_LENGTH && reader_.have == 0 && !late_ && begun_ < lateUntil_ &&
        (!current_ || begun_ < earliest_)) {
        // Synchronised: this message may be the late acknowledgement.
        late_ = true;
        reader_.counted = ACK_COUNTED;
    }
}

void Exchange::whole(TimePoint now) {
    const uint8_t* counted = reader_.bytes;
    if (late_) {
        lateUntil_ = TimePoint{};  // it has come
        listen(phase_);
        return;
    }
    const bool ownTime = current_ && begun_ >= earliest_;
    auto asReport = [&] {
        Report r;
        std::copy(counted, counted + EVENT_COUNTED, r.counted.begin());
        r.at = now;
        listen(phase_);
        owner_.report(r);
    };
    switch (phase_) {
        case Phase::Idle:
            asReport();
            return;
        case Phase::Ack:
            if (!ownTime) {
                listen(Phase::Ack);  // an acknowledgement of the request before
                return;
            }
            reply_.push_back(counted[0]);
            if (current_->request.expect == Expect::Ack) {
                finish(Outcome::Done, now);
            } else {
                listen(Phase::Reply);
            }
            return;
        case Phase::Reply: {
            const Request& r = current_->request;
            bool answers = r.expect == Expect::Clock
                               ? ownTime && clock_reply_valid(counted)
                               : report_answers_direct(counted, r.function, r.hc, r.mask);
            if (!answers) {
                asReport();
                return;
            }
            reply_.insert(reply_.end(), counted, counted + EVENT_COUNTED);
            finish(Outcome::Done, now);
            return;
        }
    }
}

}  // namespace x10d
