#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace billscan::test {

// An OFD package read back through libzip: its entries by name. Empty, with
// *why set, when the file is no ZIP.
std::map<QString, QByteArray> ReadOfdPackage(const QString& file, QString* why = nullptr);

// The rules of GB/T 33190 that a package of page images can break, checked
// on its XML with QXmlStreamReader. Each broken rule gives one line, "rule:
// what is wrong"; the rules are entry (a name outside the package: absolute,
// "..", a drive or a backslash), root (ofd:OFD, its namespace, Version,
// DocType, DocID, DocRoot), file (a file named that the package lacks, or an
// entry nothing names), id (an ID twice, or above MaxUnitID or missing it)
// and resource (a ResourceID no MultiMedia declares, a Font no Font). Empty
// when it keeps them all.
QStringList OfdRuleViolations(const std::map<QString, QByteArray>& package);

// The pages in order, as a reader finds them: the page's box in millimetres,
// the ImageObject's Boundary and CTM, its image decoded, and its words.
struct OfdWordSeen {
    QString text;
    QString boundary;
    QString alpha;        // of its fill
    QString y;            // its TextCode's baseline in the boundary
};
struct OfdPageSeen {
    QString physicalBox;
    QString boundary;
    QString ctm;
    QString mediaFile;    // in the package
    QImage image;
    std::vector<OfdWordSeen> words;
};
std::vector<OfdPageSeen> OfdPages(const std::map<QString, QByteArray>& package);

// The text of the first element of that local name in an XML part.
QString OfdElementText(const QByteArray& xml, const QString& name);

} // namespace billscan::test
