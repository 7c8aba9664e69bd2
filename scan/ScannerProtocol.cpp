/*
 * Turns the structs that travel between the program and the scanner worker into QDataStream fields
 * and back. The stream carries no field names, so each pair of operators has to keep the same
 * fields, order and widths; a change on one side alone shifts everything read after it.
 * MessageReader takes the kind off the front of a body, and its read() goes on from that position.
 */
#include "ScannerProtocol.h"

namespace billscan {

QDataStream& operator<<(QDataStream& out, const ScannerOption& o)
{
    out << qint32(o.index) << o.name << o.title << o.description << qint32(o.type) << o.unit << qint32(o.count)
        << o.active << o.settable << o.advanced << o.range.has_value();
    // The three numbers follow only when the flag written just before is true, so the reader has
    // to test that flag before it reads on.
    if (o.range)
        out << o.range->min << o.range->max << o.range->step;
    return out << o.choices << o.choiceTexts << o.value;
}

QDataStream& operator>>(QDataStream& in, ScannerOption& o)
{
    qint32 index = 0, type = 0, count = 1;
    bool hasRange = false;
    in >> index >> o.name >> o.title >> o.description >> type >> o.unit >> count >> o.active >> o.settable
        >> o.advanced >> hasRange;
    o.index = index;
    // The number comes from the other process: one outside Group to Button becomes Group, so the
    // cast never makes a value the enum does not name.
    o.type = type >= int(ScannerOptionType::Group) && type <= int(ScannerOptionType::Button) ? ScannerOptionType(type)
                                                                                             : ScannerOptionType::Group;
    o.count = count;
    // Clears a range left in an object that is being reused, since nothing below touches it when
    // the flag is false.
    o.range.reset();
    if (hasRange) {
        ScannerRange r;
        in >> r.min >> r.max >> r.step;
        o.range = r;
    }
    return in >> o.choices >> o.choiceTexts >> o.value;
}

QDataStream& operator<<(QDataStream& out, const ScannerDevice& d)
{
    return out << d.name << d.vendor << d.model << d.type;
}

QDataStream& operator>>(QDataStream& in, ScannerDevice& d)
{
    return in >> d.name >> d.vendor >> d.model >> d.type;
}

QDataStream& operator<<(QDataStream& out, const RunRequest& r)
{
    return out << r.feeder << r.xdpi << r.ydpi << r.conform << r.readAhead;
}

QDataStream& operator>>(QDataStream& in, RunRequest& r)
{
    return in >> r.feeder >> r.xdpi >> r.ydpi >> r.conform >> r.readAhead;
}

QDataStream& operator<<(QDataStream& out, const PageHeader& h)
{
    return out << h.format << h.width << h.height << h.bytesPerLine << h.xdpi << h.ydpi;
}

QDataStream& operator>>(QDataStream& in, PageHeader& h)
{
    return in >> h.format >> h.width >> h.height >> h.bytesPerLine >> h.xdpi >> h.ydpi;
}

// in_ reads from the member, not the argument, so body_ has to stay declared before in_.
MessageReader::MessageReader(const QByteArray& body) : body_(body), in_(body_)
{
    // Has to be the version EncodeMessage sets, or the two ends may lay out fields differently.
    in_.setVersion(QDataStream::Qt_6_0);
    qint32 kind = 0;
    in_ >> kind;
    // A body too short for a kind gives 0, which matches no message, as the kinds start at 1.
    kind_ = in_.status() == QDataStream::Ok ? WorkerMessage(kind) : WorkerMessage{};
}

} // namespace billscan
