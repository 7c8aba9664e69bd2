/*
 * Reads an OFD package into memory, reports where it breaks a set of structural rules, and
 * extracts what its pages show so that tests can compare it. ReadOfdPackage turns the ZIP into a
 * map from entry name to bytes, and the other entry points work on that map or on one part's XML.
 * OfdRuleViolations starts at OFD.xml and follows references through the document part to
 * resources and pages, collecting problems instead of stopping at the first. OfdPages takes a
 * similar route but reports nothing, so broken references show up there as empty fields.
 */
#include "OfdRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>
#include <set>

namespace billscan::test {

namespace {

const QString kOfdNamespace = QStringLiteral("http://www.ofdspec.org/2016");

// One element of a part, flattened: enough for rules about names and IDs.
struct Element {
    // Matching on the local name makes the rules independent of the prefix a part uses; the
    // namespace is kept beside it for its own check.
    QString name;        // local name
    QString ns;
    QXmlStreamAttributes attributes;
    QString text;        // its own characters, trimmed
};

// Flattens the XML in document order, so a parent precedes its children and callers can carry
// state from one element to those after it. On malformed XML the elements read before the error
// are still returned, and the error is written only when the caller passes a string for it.
std::vector<Element> Elements(const QByteArray& xml, QString* error = nullptr)
{
    std::vector<Element> elements;
    // Holds indexes of the elements still open, innermost last. Indexes are used because push_back
    // may reallocate the vector and would leave pointers dangling.
    std::vector<size_t> open;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            open.push_back(elements.size());
            elements.push_back({reader.name().toString(), reader.namespaceUri().toString(), reader.attributes(), {}});
        } else if (reader.isEndElement()) {
            open.pop_back();
        } else if (reader.isCharacters() && !open.empty()) {
            // Text goes to the innermost open element, so a parent never collects its children's
            // text: <a>x<b>y</b>z</a> gives "xz" for a and "y" for b.
            elements[open.back()].text += reader.text().toString().trimmed();
        }
    }
    if (reader.hasError() && error)
        *error = reader.errorString();
    return elements;
}

// A location named in the part `from`, in the package's terms: absolute
// from the package's root, else from the part's folder. Empty when it would
// leave the package.
QString Resolve(const QString& from, const QString& location)
{
    // Package names use forward slashes and are relative, so a backslash, a drive letter or a URL
    // scheme cannot belong to one.
    if (location.isEmpty() || location.contains(u'\\') || location.contains(u':'))
        return {};
    // The folder of from is the base. From "Doc_0/Document.xml", "Pages/Page_0/Content.xml"
    // becomes "Doc_0/Pages/Page_0/Content.xml", while "/Pages/a.xml" ignores the folder and
    // becomes "Pages/a.xml".
    const QString base = location.startsWith(u'/') ? QString() : QFileInfo(from).path();
    // QFileInfo gives "." as the path of a name without a folder, such as "OFD.xml", so the
    // location is then already relative to the root.
    QString joined = (base.isEmpty() || base == u".") ? location : base + u'/' + location;
    while (joined.startsWith(u'/'))
        joined.remove(0, 1);
    // Cleaning comes before the test for "..", because only then do the inner steps cancel out:
    // "Doc_0/../a" is "a" and stays inside, while "Doc_0/../../a" is "../a" and is refused.
    const QString clean = QDir::cleanPath(joined);
    if (clean.startsWith(QStringLiteral("..")) || clean.isEmpty())
        return {};
    return clean;
}

// What one walk of the package from OFD.xml finds: the parts it reaches and
// what they hold, every reference checked as it is met.
struct Walk {
    // Held by reference, so the map must outlive the walk.
    const std::map<QString, QByteArray>& package;
    QStringList problems;
    // Resolved names of the parts that something refers to; the last rule compares the package's
    // entries with this set.
    std::set<QString> named;
    std::vector<QString> contents;           // the pages' Content.xml, in order
    std::map<QString, QString> media;       // MultiMedia ID -> its file
    std::set<QString> fonts;                // Font IDs
    QString documentPart;
    QString pageArea;

    void problem(const QString& rule, const QString& what) { problems << rule + QStringLiteral(": ") + what; }

    // The part named by location in from, or an empty list with the problem said.
    std::vector<Element> part(const QString& from, const QString& location, QString* resolved = nullptr)
    {
        // Gives an empty list for a bad location, a missing entry and a part that is not XML
        // alike; only the problem list tells them apart.
        const QString name = Resolve(from, location);
        if (name.isEmpty()) {
            problem(QStringLiteral("entry"), from + QStringLiteral(" names ") + location + QStringLiteral(" outside the package"));
            return {};
        }
        // Set before the lookup, so the caller can still name the part in its messages when the
        // package lacks it.
        if (resolved)
            *resolved = name;
        named.insert(name);
        const auto found = package.find(name);
        if (found == package.end()) {
            problem(QStringLiteral("file"), from + QStringLiteral(" names ") + name + QStringLiteral(", not in the package"));
            return {};
        }
        // Parts such as images and fonts only have to exist; their bytes are not parsed here.
        if (name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive)) {
            QString error;
            // A parse error does not end the part: the elements read up to it are still checked
            // and returned, so one break can lead to further problems.
            std::vector<Element> elements = Elements(found->second, &error);
            if (!error.isEmpty())
                problem(QStringLiteral("file"), name + QStringLiteral(" is no well-formed XML: ") + error);
            for (const Element& e : elements)
                if (e.ns != kOfdNamespace)
                    problem(QStringLiteral("root"), name + QStringLiteral(": ") + e.name + QStringLiteral(" outside the OFD namespace"));
            return elements;
        }
        return {};
    }
};

} // namespace

// An empty map can also come from an archive without entries, so why is what marks a failure; it
// is left untouched on success.
std::map<QString, QByteArray> ReadOfdPackage(const QString& file, QString* why)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    // zip_discard closes the archive without writing anything back, which suits a handle opened
    // read-only, and the unique_ptr runs it on each return path.
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error),
                                                       zip_discard);
    if (!zip) {
        if (why)
            *why = QStringLiteral("not a ZIP (libzip error %1)").arg(error);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &stat) != 0)
            continue;
        // Declared after the archive's handle and inside the loop, so each entry is closed before
        // the next is opened and before the archive goes.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip.get(), zip_uint64_t(i), 0),
                                                                zip_fclose);
        QByteArray bytes(qsizetype(stat.size), '\0');
        // A short read counts as a failure too, and the result is then an empty map, not a partial
        // package that would look like one with missing parts.
        if (!entry || zip_fread(entry.get(), bytes.data(), stat.size) != zip_int64_t(stat.size)) {
            if (why)
                *why = QStringLiteral("entry %1 does not read").arg(QString::fromUtf8(stat.name));
            return {};
        }
        entries[QString::fromUtf8(stat.name)] = bytes;
    }
    return entries;
}

QStringList OfdRuleViolations(const std::map<QString, QByteArray>& package)
{
    Walk walk{package, {}, {}, {}, {}, {}, {}, {}};
    // A name must equal its own resolved form, or no reference could ever match it. "Doc_0/"
    // fails, for instance, because cleaning drops the trailing slash.
    for (const auto& [name, bytes] : package)
        if (name.startsWith(u'/') || name.contains(u'\\') || name.contains(u':') || Resolve(QString(), name) != name)
            walk.problem(QStringLiteral("entry"), name);

    const std::vector<Element> ofd = walk.part(QString(), QStringLiteral("OFD.xml"));
    // The root element is the first in the flattened list. Without it there is nothing to follow,
    // so the walk ends with the problems found so far.
    if (ofd.empty() || ofd.front().name != u"OFD") {
        walk.problem(QStringLiteral("root"), QStringLiteral("no ofd:OFD at the root of OFD.xml"));
        return walk.problems;
    }
    if (ofd.front().attributes.value(QStringLiteral("Version")) != u"1.0"
        || ofd.front().attributes.value(QStringLiteral("DocType")) != u"OFD")
        walk.problem(QStringLiteral("root"), QStringLiteral("Version or DocType"));
    QString docRoot;
    for (const Element& e : ofd) {
        // The accepted form is 32 lowercase hex digits without hyphens or braces.
        if (e.name == u"DocID" && !QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(e.text).hasMatch())
            walk.problem(QStringLiteral("root"), QStringLiteral("DocID ") + e.text + QStringLiteral(" is no UUID"));
        if (e.name == u"DocRoot")
            docRoot = e.text;
    }
    if (docRoot.isEmpty()) {
        walk.problem(QStringLiteral("root"), QStringLiteral("no DocRoot"));
        return walk.problems;
    }

    QString documentName;
    const std::vector<Element> document = walk.part(QStringLiteral("OFD.xml"), docRoot, &documentName);
    // Every ID of the document, in whichever part it is given.
    std::vector<std::pair<QString, QString>> ids;   // (ID, where)
    // Only gathers; the IDs are judged after the loop, when MaxUnitID and the IDs of all the parts
    // read are known.
    const auto collectIds = [&](const std::vector<Element>& elements, const QString& where) {
        for (const Element& e : elements)
            if (e.attributes.hasAttribute(QStringLiteral("ID")))
                ids.emplace_back(e.attributes.value(QStringLiteral("ID")).toString(), where + u'/' + e.name);
    };
    collectIds(document, documentName);
    // Stays at -1 when the document gives no MaxUnitID, which then also puts every ID out of range
    // below.
    long long maxUnitId = -1;
    std::vector<std::vector<Element>> pages;
    for (const Element& e : document) {
        if (e.name == u"MaxUnitID")
            maxUnitId = e.text.toLongLong();
        else if (e.name == u"DocumentRes" || e.name == u"PublicRes") {
            QString resName;
            const std::vector<Element> res = walk.part(documentName, e.text, &resName);
            collectIds(res, resName);
            QString baseLoc;
            QString mediaId;
            // The list is flat, so baseLoc and mediaId carry the context: Res comes before its
            // descendants, and a MediaFile belongs to the MultiMedia last met.
            for (const Element& r : res) {
                if (r.name == u"Res")
                    baseLoc = r.attributes.value(QStringLiteral("BaseLoc")).toString();
                if (r.name == u"Font")
                    walk.fonts.insert(r.attributes.value(QStringLiteral("ID")).toString());
                if (r.name == u"MultiMedia") {
                    const QString id = r.attributes.value(QStringLiteral("ID")).toString();
                    if (r.attributes.value(QStringLiteral("Type")) != u"Image")
                        walk.problem(QStringLiteral("resource"), QStringLiteral("MultiMedia ") + id + QStringLiteral(" is no Image"));
                    // Registered before its file is known, so a page that refers to this ID is not
                    // also reported for an undeclared resource.
                    walk.media[id] = QString();
                    mediaId = id;
                }
                if (r.name == u"FontFile") {
                    const QString base = baseLoc.isEmpty() ? resName : Resolve(resName, baseLoc) + QStringLiteral("/x");
                    walk.part(base, r.text);
                }
                if (r.name == u"MediaFile" && !mediaId.isEmpty()) {
                    // The "/x" stands for a file in the base folder, since Resolve drops the last
                    // segment of from. With "Doc_0/DocumentRes.xml" and BaseLoc "Res", base is
                    // "Doc_0/Res/x", and "image_1.png" resolves to "Doc_0/Res/image_1.png".
                    QString file;
                    // The MediaFile is relative to the resource file's BaseLoc.
                    const QString base = baseLoc.isEmpty() ? resName : Resolve(resName, baseLoc) + QStringLiteral("/x");
                    walk.part(base, r.text, &file);
                    walk.media[mediaId] = file;
                }
            }
        } else if (e.name == u"Page") {
            QString content;
            // pages and walk.contents grow together, even when the part is missing, because the
            // check of the pages below pairs them by index.
            pages.push_back(walk.part(documentName, e.attributes.value(QStringLiteral("BaseLoc")).toString(), &content));
            walk.contents.push_back(content);
            collectIds(pages.back(), content);
        }
    }
    if (maxUnitId < 0)
        walk.problem(QStringLiteral("id"), QStringLiteral("no MaxUnitID"));
    // One set serves all parts, so an ID used in a resource file and again on a page counts as a
    // duplicate.
    std::set<QString> seen;
    for (const auto& [id, where] : ids) {
        bool number = false;
        const long long value = id.toLongLong(&number);
        if (!number || value < 1 || value > maxUnitId)
            walk.problem(QStringLiteral("id"), where + QStringLiteral(" ID ") + id + QStringLiteral(" outside 1..MaxUnitID"));
        if (!seen.insert(id).second)
            walk.problem(QStringLiteral("id"), where + QStringLiteral(" ID ") + id + QStringLiteral(" twice"));
    }
    // Runs after the document loop so that a page listed ahead of the resource file it uses is
    // still checked against the full sets.
    for (size_t k = 0; k < pages.size(); ++k)
        for (const Element& e : pages[k]) {
            if (e.name == u"TextObject" && !walk.fonts.count(e.attributes.value(QStringLiteral("Font")).toString()))
                walk.problem(QStringLiteral("resource"), walk.contents[k] + QStringLiteral(" uses undeclared font ")
                                                             + e.attributes.value(QStringLiteral("Font")).toString());
            if (e.attributes.hasAttribute(QStringLiteral("ResourceID"))
                && !walk.media.count(e.attributes.value(QStringLiteral("ResourceID")).toString()))
                walk.problem(QStringLiteral("resource"), walk.contents[k] + QStringLiteral(" uses undeclared resource ")
                                                             + e.attributes.value(QStringLiteral("ResourceID")).toString());
        }
    // Has to come last, when named is complete. A new kind of reference must be followed through
    // part(), or the file it points to is reported here.
    for (const auto& [name, bytes] : package)
        if (!walk.named.count(name))
            walk.problem(QStringLiteral("file"), name + QStringLiteral(" is named by nothing"));
    return walk.problems;
}

// Returns the first match in document order; a missing element and one without text both give an
// empty string.
QString OfdElementText(const QByteArray& xml, const QString& name)
{
    for (const Element& e : Elements(xml))
        if (e.name == name)
            return e.text;
    return {};
}

std::vector<OfdPageSeen> OfdPages(const std::map<QString, QByteArray>& package)
{
    std::vector<OfdPageSeen> seen;
    // A missing part reads as empty bytes, which yield no elements and a null image, so the code
    // below needs no checks of its own.
    const auto at = [&](const QString& name) {
        const auto found = package.find(name);
        return found == package.end() ? QByteArray() : found->second;
    };
    const QString documentName = Resolve(QString(), OfdElementText(at(QStringLiteral("OFD.xml")), QStringLiteral("DocRoot")));
    const std::vector<Element> document = Elements(at(documentName));
    std::map<QString, QString> media;
    for (const Element& e : document) {
        if (e.name != u"DocumentRes")
            continue;
        const QString resName = Resolve(documentName, e.text);
        QString base = resName;
        QString id;
        for (const Element& r : Elements(at(resName))) {
            if (r.name == u"Res")
                base = Resolve(resName, r.attributes.value(QStringLiteral("BaseLoc")).toString()) + QStringLiteral("/x");
            if (r.name == u"MultiMedia")
                id = r.attributes.value(QStringLiteral("ID")).toString();
            if (r.name == u"MediaFile")
                media[id] = Resolve(base, r.text);
        }
    }
    // A second pass, because the media map must be filled before an image's ResourceID can be
    // turned into a file.
    for (const Element& e : document) {
        if (e.name != u"Page")
            continue;
        const QString content = Resolve(documentName, e.attributes.value(QStringLiteral("BaseLoc")).toString());
        OfdPageSeen page;
        for (const Element& c : Elements(at(content))) {
            if (c.name == u"PhysicalBox")
                page.physicalBox = c.text;
            if (c.name == u"ImageObject") {
                // OfdPageSeen has room for one image, so a later ImageObject on the page
                // overwrites an earlier one.
                page.boundary = c.attributes.value(QStringLiteral("Boundary")).toString();
                page.ctm = c.attributes.value(QStringLiteral("CTM")).toString();
                // An unknown ResourceID gives an empty file name here, and with it a null image.
                page.mediaFile = media[c.attributes.value(QStringLiteral("ResourceID")).toString()];
                page.image = QImage::fromData(at(page.mediaFile));
            }
            // Opens a new word; the FillColor and TextCode that follow in document order fill in
            // the last one opened. Before the first TextObject there is no word to fill, hence the
            // empty() guards.
            if (c.name == u"TextObject")
                page.words.push_back({{}, c.attributes.value(QStringLiteral("Boundary")).toString(), {}, {}});
            if (c.name == u"FillColor" && !page.words.empty())
                page.words.back().alpha = c.attributes.value(QStringLiteral("Alpha")).toString();
            if (c.name == u"TextCode" && !page.words.empty()) {
                page.words.back().text = c.text;
                page.words.back().y = c.attributes.value(QStringLiteral("Y")).toString();
            }
        }
        // Pushed even when the content could not be read, so the result keeps one entry per Page
        // element, in the document's order.
        seen.push_back(page);
    }
    return seen;
}

} // namespace billscan::test
