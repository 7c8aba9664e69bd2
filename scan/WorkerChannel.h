#pragma once

#include <QByteArray>
#include <QEventLoop>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace billscan {

// One end of the socket between the program and its scanner worker. Each
// message is a length and a body, and may carry one file descriptor (a page
// in shared memory). The channel owns its socket and every descriptor it has
// received and not yet handed out.
//
// Reading never blocks: readAvailable() takes what has come. Sending blocks
// until the message is written or the deadline passes. Both sides use it;
// nothing in it knows SANE.
class WorkerChannel {
public:
    using Clock = std::chrono::steady_clock;

    struct Message {
        QByteArray body;
    };

    explicit WorkerChannel(int fd);
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel&) = delete;
    WorkerChannel& operator=(const WorkerChannel&) = delete;

    int fd() const { return fd_; }

    // False when the other side has gone or the deadline passed first.
    bool send(const QByteArray& body, int passFd = -1, Clock::time_point deadline = Clock::time_point::max());

    // Takes in what the socket holds; false once the other side has closed
    // it (messages received before stay to be taken).
    bool readAvailable();
    // The next complete message, if one has come.
    std::optional<Message> next();
    // The descriptor a message just taken carries: the next one received,
    // owned by the caller from now on; -1 when none has come.
    int takeFd();
    // Whether a complete message is waiting.
    bool hasMessage() const;

    // How a wait for a message ended without one.
    enum class Ended { Closed, TimedOut, GaveUp };
    // The next message: one already in, else the first to come before the
    // deadline (a past deadline: only what is in already), waiting as
    // WaitReadable does. Without one, *ended says why.
    std::optional<Message> receive(Clock::time_point deadline, Ended* ended,
                                   const std::function<QEventLoop::ProcessEventsFlags()>& events = {},
                                   const std::function<bool()>& giveUp = {});

    // Messages larger than this end the channel: neither side sends them.
    static constexpr quint32 kMaxMessage = 64u << 20;

private:
    int fd_;
    QByteArray in_;
    std::deque<int> fds_;
    bool broken_ = false;
};

// Blocks until fd can be read or the deadline passes; true when it can.
// While waiting, runs the thread's events with the flags events() gives
// (asked afresh at least every 100 ms) when it is set and this is the
// application's thread; giveUp, asked as often, ends the wait early (false).
bool WaitReadable(int fd, WorkerChannel::Clock::time_point deadline, const std::function<QEventLoop::ProcessEventsFlags()>& events = {},
                  const std::function<bool()>& giveUp = {});

} // namespace billscan
