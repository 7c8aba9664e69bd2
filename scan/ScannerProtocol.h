#pragma once

#include "ScannerOption.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

#include <new>
#include <vector>

namespace billscan {

// What the program and its scanner worker (billscan-scanner) say to each
// other over their socket. Every message is a kind followed by its fields in
// a QDataStream; each request gets one answer, except Run, which is answered
// by a stream of messages ending with RunEnd and then Ready.
//
// A run: the worker reads sheets ahead of the program by at most
// RunRequest::readAhead pages that the program has not yet taken (Release
// says it took one), starts no new sheet once told Stop, and tells RunEnd
// before it ends the device's run (sane_cancel, which can block), Ready
// after. Each page comes whole, as a sealed memory file that holds its rows.
enum class WorkerMessage : qint32 {
    // program -> worker
    List = 1,   // -> Devices
    Open,       // QString device -> Done | Failed
    Options,    // -> Options
    Set,        // int index, QVariant value -> Options | Failed
    Run,        // RunRequest -> Started, Alive, Page ... RunEnd, Ready
    Release,    // during a run: one page was taken
    Stop,       // during a run: start no further sheet
    Close,      // -> Done
    // worker -> program
    Devices = 100,   // vector<ScannerDevice>
    Done,
    OptionList,      // vector<ScannerOption>
    Failed,          // QString description, QString logText
    Alive,           // data came from the scanner
    Started,         // int page: a sheet is being read
    Page,            // PageHeader, with the page's memory file
    RunEnd,          // bool cancelled, bool failed, QString description, QString logText
    Ready,           // the device's run has been ended; it takes options again
};

struct ScannerDevice {
    QString name;     // what the driver opens, e.g. "test:0", "fujitsu:fi-7160:12345"
    QString vendor;
    QString model;
    QString type;     // "flatbed scanner", "sheetfed scanner", ...
};

struct RunRequest {
    bool feeder = false;   // go on until the feeder is empty; else one sheet
    double xdpi = 0, ydpi = 0;
    qint32 conform = -1;   // a PixelType to make each page, or -1 to keep what the scanner made
    qint32 readAhead = 3;
};

// A page's rows as laid out in its memory file: height rows of bytesPerLine
// bytes, in QImage's layout of the format (Mono, Grayscale8 or RGB888).
struct PageHeader {
    qint32 format = 0;
    qint32 width = 0, height = 0;
    qint64 bytesPerLine = 0;
    double xdpi = 0, ydpi = 0;
};

QDataStream& operator<<(QDataStream& out, const ScannerOption& o);
QDataStream& operator>>(QDataStream& in, ScannerOption& o);
QDataStream& operator<<(QDataStream& out, const ScannerDevice& d);
QDataStream& operator>>(QDataStream& in, ScannerDevice& d);
QDataStream& operator<<(QDataStream& out, const RunRequest& r);
QDataStream& operator>>(QDataStream& in, RunRequest& r);
QDataStream& operator<<(QDataStream& out, const PageHeader& h);
QDataStream& operator>>(QDataStream& in, PageHeader& h);

template <class T>
QDataStream& operator<<(QDataStream& out, const std::vector<T>& items)
{
    out << qint32(items.size());
    for (const T& item : items)
        out << item;
    return out;
}

template <class T>
QDataStream& operator>>(QDataStream& in, std::vector<T>& items)
{
    qint32 count = 0;
    in >> count;
    items.clear();
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        T item;
        in >> item;
        items.push_back(std::move(item));
    }
    return in;
}

// One message: its kind, then the fields.
template <class... Fields>
QByteArray EncodeMessage(WorkerMessage kind, const Fields&... fields)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint32(kind);
    if constexpr (sizeof...(Fields) > 0)
        (out << ... << fields);
    return body;
}

// Reads a message's fields after its kind; false when the body does not hold them.
class MessageReader {
public:
    explicit MessageReader(const QByteArray& body);
    WorkerMessage kind() const { return kind_; }
    template <class... Fields>
    bool read(Fields&... fields)
    {
        // A count read from a broken message can ask for more memory than
        // there is (a list reserves what its count says): no message then.
        try {
            (in_ >> ... >> fields);
        } catch (const std::bad_alloc&) {
            in_.setStatus(QDataStream::ReadCorruptData);
        }
        return in_.status() == QDataStream::Ok;
    }

private:
    QByteArray body_;
    QDataStream in_;
    WorkerMessage kind_{};
};

} // namespace billscan
