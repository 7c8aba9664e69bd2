#include "SaneText.h"

#include "MessageCatalog.h"

#include <QStandardPaths>
#include <QStringList>

namespace billscan {

namespace {

// Where gettext would find the catalogue for a Chinese locale: the data
// folders' locale/<language>/LC_MESSAGES, the most specific language first.
// The system's own folder is searched also where XDG_DATA_DIRS leaves it out.
MessageCatalog LoadSaneCatalog()
{
    QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!dataDirs.contains(QStringLiteral("/usr/share")))
        dataDirs.append(QStringLiteral("/usr/share"));
    for (const char* language : {"zh_CN.UTF-8", "zh_CN", "zh"}) {
        for (const QString& dir : dataDirs) {
            const QString file = QStringLiteral("%1/locale/%2/LC_MESSAGES/sane-backends.mo")
                                     .arg(dir, QLatin1String(language));
            MessageCatalog catalog = MessageCatalog::fromFile(file);
            if (!catalog.isEmpty())
                return catalog;
        }
    }
    return {};
}

} // namespace

QString SaneText(const char* text)
{
    if (!text || !*text)
        return {};
    static const MessageCatalog catalog = LoadSaneCatalog();
    return catalog.translate(text);
}

} // namespace billscan
