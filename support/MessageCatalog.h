#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace billscan {

// The translations of one gettext message catalogue (a compiled .mo file),
// read here rather than through gettext(). gettext translates only into the
// language of the process's locale, and only where that locale is installed;
// our texts are for a clerk whose language is fixed, also when the program
// runs under the C locale (a service, the tests) or on a system without a
// Chinese locale.
class MessageCatalog {
public:
    MessageCatalog() = default;   // translates nothing

    // A file that cannot be read, is not a catalogue, is damaged or is not in
    // UTF-8 gives an empty catalogue, so every text stays as it is. An entry
    // whose translation is not valid UTF-8 is left out. Never throws.
    static MessageCatalog fromFile(const QString& path);
    static MessageCatalog fromData(const QByteArray& data);

    // The translation of text (of a plural entry: its singular form), or text
    // itself where the catalogue has none.
    QString translate(const char* text) const;

    bool isEmpty() const { return messages_.isEmpty(); }

private:
    QHash<QByteArray, QString> messages_;
};

} // namespace billscan
