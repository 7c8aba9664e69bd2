/*
 * Carries length-prefixed messages, with file descriptors beside them, over a socket whose reads
 * and writes return at once. readAvailable() appends bytes to in_ and descriptors to fds_; next()
 * cuts whole messages from the front of in_, and takeFd() hands descriptors out in the order they
 * came, so a caller takes each message's descriptor before going on to a later one. receive()
 * loops over these steps and sleeps in WaitReadable(). Once broken_ is set nothing more is sent or
 * read, but whole messages already in in_ can still be taken.
 */
#include "WorkerChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace billscan {

namespace {

// Gives the wait until the deadline, between 0 and most. With most at 100, 250 ms left gives 100,
// 40 gives 40, and a deadline already past gives 0. The cast drops fractions, so less than a
// millisecond left counts as 0.
int MillisecondsUntil(WorkerChannel::Clock::time_point deadline, int most)
{
    // No deadline: handled first, as the subtraction below is meant for real points in time.
    if (deadline == WorkerChannel::Clock::time_point::max())
        return most;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WorkerChannel::Clock::now());
    return int(std::clamp<long long>(left.count(), 0, most));
}

bool PollFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        // A hangup or socket error also counts as ready, so true promises only that the next call
        // on fd has something to report, not that data is there.
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return true;   // let the read or write that follows say what is wrong
    }
}

} // namespace

WorkerChannel::WorkerChannel(int fd) : fd_(fd) {}

WorkerChannel::~WorkerChannel()
{
    // Descriptors that came in but were never taken still belong to the channel and would stay
    // open without this.
    for (int f : fds_)
        ::close(f);
    if (fd_ >= 0)
        ::close(fd_);
}

bool WorkerChannel::send(const QByteArray& body, int passFd, Clock::time_point deadline)
{
    // An oversized body is refused before a byte is written, so the channel stays usable for the
    // next message.
    if (broken_ || quint32(body.size()) > kMaxMessage)
        return false;
    // The length goes in the machine's own byte order, which is enough because descriptors can
    // only be passed between processes on one machine. A body of 10 bytes makes a frame of 14.
    const quint32 length = quint32(body.size());
    QByteArray frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += body;
    qsizetype sent = 0;
    while (sent < frame.size()) {
        iovec io{frame.data() + sent, size_t(frame.size() - sent)};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor rides on the first bytes only. After a partial write sent is above 0, so
        // the rest of the frame goes without it and the other side does not receive it twice; if
        // nothing was written, the next try attaches it again.
        if (passFd >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process; MSG_DONTWAIT keeps the waiting in PollFor, where the deadline counts.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int wait = MillisecondsUntil(deadline, 1000);
            if (wait == 0 && deadline != Clock::time_point::max())
                return false;
            PollFor(fd_, POLLOUT, wait);
            continue;
        }
        broken_ = true;
        return false;
    }
    return true;
}

bool WorkerChannel::readAvailable()
{
    if (broken_)
        return false;
    char buffer[64 * 1024];
    // Reads until the socket is empty, so one call can bring in several messages, or only part of
    // one; true therefore does not mean that a message is complete.
    for (;;) {
        iovec io{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC keeps received descriptors from being inherited by programs this
        // process starts.
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The test of n keeps the loop off the control buffer when the call failed and did not
        // fill it.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds_.push_back(received);
            }
        }
        if (n <= 0) {
            broken_ = true;   // closed (0) or failed: either way the other side is gone
            return false;
        }
        in_.append(buffer, n);
        // The length at the front is checked as soon as its four bytes are in, so in_ does not go
        // on growing towards a size that no message may have.
        if (in_.size() >= qsizetype(sizeof(quint32))) {
            quint32 length = 0;
            std::memcpy(&length, in_.constData(), sizeof length);
            if (length > kMaxMessage) {
                broken_ = true;
                return false;
            }
        }
    }
}

bool WorkerChannel::hasMessage() const
{
    if (in_.size() < qsizetype(sizeof(quint32)))
        return false;
    quint32 length = 0;
    std::memcpy(&length, in_.constData(), sizeof length);
    // Compares what follows the length with the length itself: a length of 10 needs 14 bytes in
    // in_. A length of 0 is a complete message with an empty body.
    return in_.size() - qsizetype(sizeof length) >= qsizetype(length);
}

int WorkerChannel::takeFd()
{
    if (fds_.empty())
        return -1;
    const int fd = fds_.front();
    fds_.pop_front();
    return fd;
}

std::optional<WorkerChannel::Message> WorkerChannel::next()
{
    if (!hasMessage())
        return std::nullopt;
    quint32 length = 0;
    std::memcpy(&length, in_.constData(), sizeof length);
    Message m;
    // mid() makes the body its own array, so cutting the frame from in_ afterwards leaves it
    // untouched.
    m.body = in_.mid(sizeof length, length);
    in_.remove(0, qsizetype(sizeof length) + qsizetype(length));
    return m;
}

std::optional<WorkerChannel::Message> WorkerChannel::receive(Clock::time_point deadline, Ended* ended,
                                                            const std::function<QEventLoop::ProcessEventsFlags()>& events,
                                                            const std::function<bool()>& giveUp)
{
    for (;;) {
        // Looking here first lets a message already in be returned even when the deadline is past
        // or giveUp would say yes. *ended is written only when no message is returned.
        if (auto m = next())
            return m;
        if (!readAvailable()) {
            if (hasMessage())
                continue;   // the last messages came with the close
            *ended = Ended::Closed;
            return std::nullopt;
        }
        // Asked again before giveUp and the deadline, so a message that has just come in wins over
        // both.
        if (hasMessage())
            continue;
        if (giveUp && giveUp()) {
            *ended = Ended::GaveUp;
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            *ended = Ended::TimedOut;
            return std::nullopt;
        }
        // The result is not needed: the next round finds out for itself whether data, a close,
        // giveUp or the deadline ended the wait.
        WaitReadable(fd_, deadline, events, giveUp);
    }
}

bool WaitReadable(int fd, WorkerChannel::Clock::time_point deadline,
                  const std::function<QEventLoop::ProcessEventsFlags()>& events, const std::function<bool()>& giveUp)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Only the application's own thread runs events here; on other threads, or without an events
    // function, the wait is a plain poll.
    const bool runEvents = events && app && QThread::currentThread() == app->thread();
    for (;;) {
        if (giveUp && giveUp())
            return false;
        if (PollFor(fd, POLLIN, 0))
            return true;
        // Slices of at most 100 ms bring the loop back to giveUp and events() even when nothing
        // arrives.
        const int wait = MillisecondsUntil(deadline, 100);
        if (wait == 0)
            return false;
        if (!runEvents) {
            if (PollFor(fd, POLLIN, wait))
                return true;
            continue;
        }
        // Either the notifier or the timer ends this loop. Which one does not matter, since the
        // poll at the top of the next round decides whether fd can be read.
        QEventLoop loop;
        QSocketNotifier readable(qintptr(fd), QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer::singleShot(wait, &loop, &QEventLoop::quit);
        QElapsedTimer ran;
        ran.start();
        loop.exec(events());
        // A quitting application ends every new loop at once: wait here then.
        if (ran.elapsed() == 0 && PollFor(fd, POLLIN, wait))
            return true;
    }
}

} // namespace billscan
