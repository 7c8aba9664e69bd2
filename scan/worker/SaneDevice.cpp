/*
 * Opens one SANE device and translates both ways between its numbered options and the
 * ScannerOption and QVariant values used elsewhere. options() calls option() for each number,
 * which copies the descriptor's contents and fetches the current value through read(); set() asks
 * for the descriptor again and picks the conversion by its type. Option 0 holds the number of
 * options, itself included, so loops over the real ones run from 1 to count - 1.
 */
#include "SaneDevice.h"

#include "SaneLibrary.h"
#include "SaneStatus.h"
#include "SaneText.h"

#include <algorithm>
#include <cstring>

namespace billscan {

namespace {

// How an error names an option: its title as the dialog shows it, else the
// backend's name for it.
QString Shown(const SANE_Option_Descriptor& d)
{
    const QString title = SaneText(d.title);
    return title.isEmpty() ? QString::fromUtf8(d.name ? d.name : "") : title;
}

QString UnitText(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_PIXEL: return QStringLiteral("px");
    case SANE_UNIT_BIT: return QStringLiteral("bit");
    case SANE_UNIT_MM: return QStringLiteral("mm");
    case SANE_UNIT_DPI: return QStringLiteral("dpi");
    case SANE_UNIT_PERCENT: return QStringLiteral("%");
    case SANE_UNIT_MICROSECOND: return QStringLiteral("µs");
    default: return {};
    }
}

// A type not listed becomes Group; read() and set() handle no value of such a type either.
ScannerOptionType TypeOf(SANE_Value_Type type)
{
    switch (type) {
    case SANE_TYPE_BOOL: return ScannerOptionType::Bool;
    case SANE_TYPE_INT: return ScannerOptionType::Int;
    case SANE_TYPE_FIXED: return ScannerOptionType::Fixed;
    case SANE_TYPE_STRING: return ScannerOptionType::String;
    case SANE_TYPE_BUTTON: return ScannerOptionType::Button;
    default: return ScannerOptionType::Group;
    }
}

// SANE's fixed-point words count in steps of 1/65536, so the word 98304 is 1.5 as SANE_TYPE_FIXED
// but 98304 as an integer.
double WordToNumber(SANE_Word w, SANE_Value_Type type)
{
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// Keeps integers as int rather than double, so the variant's own type tells the two kinds of
// number apart.
QVariant NumberVariant(SANE_Word w, SANE_Value_Type type)
{
    return type == SANE_TYPE_FIXED ? QVariant(SANE_UNFIX(w)) : QVariant(int(w));
}

} // namespace

// library_ is set before the body runs, so SANE has been started by the time sane_open is called.
SaneDevice::SaneDevice(const QString& name) : library_(SaneLibrary::use()), name_(name)
{
    const SANE_Status status = sane_open(name.toUtf8().constData(), &handle_);
    if (status != SANE_STATUS_GOOD) {
        handle_ = nullptr;
        // A constructor that throws gets no destructor call, so sane_close does not run for a
        // device that was not opened; library_ is still released.
        throw SaneError(status, QStringLiteral("无法打开扫描仪“%1”").arg(name));
    }
}

SaneDevice::~SaneDevice()
{
    // Runs before the members are destroyed, so library_ still holds SANE during the close.
    sane_close(handle_);
}

const SANE_Option_Descriptor* SaneDevice::descriptor(int index)
{
    return sane_get_option_descriptor(handle_, index);
}

// Gives 0 when the count cannot be read, which makes find() return -1 and options() return an
// empty list.
int SaneDevice::optionCount()
{
    if (!descriptor(0))
        return 0;
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return count;
}

int SaneDevice::find(const char* optionName)
{
    const int count = optionCount();
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = descriptor(i);
        // A descriptor's name can be null, so it is tested before strcmp.
        if (d && d->name && std::strcmp(d->name, optionName) == 0)
            return i;
    }
    return -1;
}

// Fetches the current value, or an invalid QVariant when there is none to show: the option is
// inactive, software cannot read it, its type holds no value, or the backend refuses. One
// unreadable option therefore does not stop options() from listing the others.
QVariant SaneDevice::read(int index, const SANE_Option_Descriptor& d)
{
    if (!SANE_OPTION_IS_ACTIVE(d.cap) || !(d.cap & SANE_CAP_SOFT_DETECT) || d.size <= 0)
        return {};
    if (d.type != SANE_TYPE_BOOL && d.type != SANE_TYPE_INT && d.type != SANE_TYPE_FIXED
        && d.type != SANE_TYPE_STRING)
        return {};
    // Made of words so that it is aligned for numbers, with one extra to cover a size that is not
    // a whole number of words: with 4-byte words, 10 bytes give 2 + 1 = 3 words, or 12 bytes.
    std::vector<SANE_Word> buffer(size_t(d.size) / sizeof(SANE_Word) + 1, 0);
    if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    if (d.type == SANE_TYPE_STRING) {
        const char* text = reinterpret_cast<const char*>(buffer.data());
        // The length is bounded by the option's size, so text that fills the buffer without a
        // terminator is not read past its end.
        return QString::fromUtf8(text, int(strnlen(text, size_t(d.size))));
    }
    if (d.type == SANE_TYPE_BOOL)
        return buffer[0] != SANE_FALSE;
    // One word becomes a single number and several become a list: 1024 bytes of 4-byte words give
    // 256 entries, the same figure option() puts in count.
    const size_t count = size_t(d.size) / sizeof(SANE_Word);
    if (count == 1)
        return NumberVariant(buffer[0], d.type);
    QVariantList values;
    for (size_t i = 0; i < count; ++i)
        values.append(NumberVariant(buffer[i], d.type));
    return values;
}

ScannerOption SaneDevice::option(int index)
{
    ScannerOption o;
    o.index = index;
    const SANE_Option_Descriptor* d = descriptor(index);
    // Without a descriptor the result carries nothing but its index, the rest staying at its
    // defaults.
    if (!d)
        return o;
    o.name = QString::fromUtf8(d->name ? d->name : "");
    o.title = SaneText(d->title);
    o.description = SaneText(d->desc);
    o.type = TypeOf(d->type);
    o.unit = UnitText(d->unit);
    // Only for numbers does the size tell how many values there are; for a string it is the room
    // for its bytes, so count keeps its default.
    if ((d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size > int(sizeof(SANE_Word)))
        o.count = d->size / int(sizeof(SANE_Word));
    o.active = SANE_OPTION_IS_ACTIVE(d->cap);
    o.settable = SANE_OPTION_IS_SETTABLE(d->cap);
    o.advanced = (d->cap & SANE_CAP_ADVANCED) != 0;
    switch (d->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        if (d->constraint.range) {
            const SANE_Range& r = *d->constraint.range;
            // The limits go through the same conversion as the value, so a fixed-point range and
            // its value are in the same unit.
            o.range = ScannerRange{WordToNumber(r.min, d->type), WordToNumber(r.max, d->type),
                                   WordToNumber(r.quant, d->type)};
        }
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        if (d->constraint.word_list) {
            const SANE_Word* list = d->constraint.word_list;
            // The first word is the length of the list, not a choice: {3, 75, 150, 300} gives the
            // choices 75, 150 and 300.
            for (SANE_Word i = 1; i <= list[0]; ++i) {
                o.choices.append(NumberVariant(list[i], d->type));
                o.choiceTexts.append(QString::number(WordToNumber(list[i], d->type)));
            }
        }
        break;
    case SANE_CONSTRAINT_STRING_LIST:
        // The list ends with a null pointer. choices keeps the backend's own string, which set()
        // has to send back, while choiceTexts holds the text to show at the same position.
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s) {
            o.choices.append(QString::fromUtf8(*s));
            o.choiceTexts.append(SaneText(*s));
        }
        break;
    default:
        break;
    }
    if (d->type != SANE_TYPE_GROUP && d->type != SANE_TYPE_BUTTON)
        o.value = read(index, *d);
    return o;
}

std::vector<ScannerOption> SaneDevice::options()
{
    std::vector<ScannerOption> all;
    const int count = optionCount();
    for (int i = 1; i < count; ++i)
        all.push_back(option(i));
    return all;
}

void SaneDevice::set(int index, const QVariant& value)
{
    const SANE_Option_Descriptor* d = descriptor(index);
    if (!d)
        throw Failure(QStringLiteral("扫描仪“%1”没有第 %2 号设置").arg(name_).arg(index));
    SANE_Status status = SANE_STATUS_GOOD;
    switch (d->type) {
    case SANE_TYPE_BUTTON:
        // A button has no value, so the backend gets a null pointer and the caller's value is
        // ignored.
        status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, nullptr, nullptr);
        break;
    case SANE_TYPE_STRING: {
        // The buffer has the full size the option declares, filled with zeros. At most size - 1
        // bytes are copied, so with a size of 8 a longer text is cut to 7 and the terminator
        // stays; the minimum of 1 keeps that subtraction from going below zero.
        std::vector<char> text(size_t(std::max<SANE_Int>(d->size, 1)), '\0');
        const QByteArray utf8 = value.toString().toUtf8();
        std::memcpy(text.data(), utf8.constData(), std::min(size_t(utf8.size()), text.size() - 1));
        status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
        break;
    }
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        // Tables (gamma curves) are shown, never set from a single value.
        if (d->size != SANE_Int(sizeof(SANE_Word)))
            throw Failure(QStringLiteral("扫描仪“%1”：设置“%2”是一组数值，不能设成单个值")
                                .arg(name_, Shown(*d)));
        // Integers are rounded to the nearest, so 299.6 is sent as 300; a fixed-point 1.5 is sent
        // as 98304.
        SANE_Word word = d->type == SANE_TYPE_BOOL  ? (value.toBool() ? SANE_TRUE : SANE_FALSE)
                         : d->type == SANE_TYPE_INT ? SANE_Word(qRound(value.toDouble()))
                                                    : SANE_FIX(value.toDouble());
        status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, nullptr);
        break;
    }
    default:
        // Groups and unknown types cannot be set; this status sends them through the same error as
        // a refusal by the backend.
        status = SANE_STATUS_INVAL;
        break;
    }
    if (status != SANE_STATUS_GOOD) {
        // A list entry as the dialog shows it.
        const QString shownValue = d->type == SANE_TYPE_STRING ? SaneText(value.toString().toUtf8().constData())
                                                               : value.toString();
        // One arg() call with all three strings replaces the markers together, so a "%2" inside a
        // name or value is not taken for a marker.
        const QString context = QStringLiteral("扫描仪“%1”不接受设置“%2”= %3").arg(name_, Shown(*d), shownValue);
        // The log names the option and value as the backend knows them.
        throw SaneError(status, context,
                        QStringLiteral("%1（%2=%3）").arg(context, QString::fromUtf8(d->name ? d->name : ""),
                                                         value.toString()));
    }
}

} // namespace billscan
