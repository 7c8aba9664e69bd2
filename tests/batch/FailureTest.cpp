/*
 * Makes operations on files, bills and pages fail on purpose and checks the Failure that each one
 * gives. A table holds the calls as functions, with the operation, path, code and, for some, the
 * system's text expected. failureOf runs one and brings both ways of failing, a returned Outcome
 * and a thrown Failure, to the same value, so one loop can check them all. The cases run in order
 * on the same files and must leave them as they are.
 */
#include "Batch.h"
#include "BatchFolder.h"
#include "BillEditing.h"
#include "Files.h"
#include "ImagingError.h"
#include "TempFiles.h"
#include "TestFolder.h"

#include <QDir>
#include <QImage>

#include <cerrno>
#include <functional>

namespace billscan::test {

using FailureTest = ProgramFolderTest;

// Whatever layer fails, the one failure says what was done, to which file,
// in words for the clerk, and keeps the system's own words and the code a
// caller acts on.
TEST_F(FailureTest, EachLayerSaysWhatFailedAndWhere)
{
    QDir().mkpath(gBatchFolder);
    writeFile(path("taken"), "x");
    writeFile(path("source"), "x");
    writeFile(path("Batchs/damaged.tif"), "II*\0 not a bill");
    writeFile(path("a file"), "x");
    // A page that is fine in itself, so that adding it can fail only because of the missing bill.
    Page page;
    page.image = QImage(16, 16, QImage::Format_Grayscale8);
    page.image.fill(Qt::white);

    // What an operation gave: its Outcome, or the failure it threw.
    const auto failureOf = [](const std::function<Outcome()>& run) {
        try {
            const Outcome done = run();
            // An ASSERT cannot stand in a function that returns a value, so an unexpected success
            // is noted here and the run goes on.
            EXPECT_FALSE(done);
            return done.failure();
        } catch (const Failure& e) {
            return e;
        }
    };
    struct Case {
        const char* name;
        std::function<Outcome()> run;
        // For a rename the path expected is the target, not the source.
        QString operation, path;
        // Compared in every case, so 0 demands that no special code is set; it does not skip the
        // check.
        int code = 0;
        QString detail;   // checked when given
    };
    const QString missingFolder = path("no folder/x");
    const Case cases[] = {
        {"remove a missing file", [&] { return RemoveFile(path("missing")); }, "remove", path("missing"), 0, {}},
        {"rename onto a taken name", [&] { return RenameIfFree(path("source"), path("taken")); }, "rename",
         path("taken"), kNameTaken, {}},
        {"rename into a missing folder", [&] { return RenameIfFree(path("source"), missingFolder); }, "rename",
         missingFolder, 0, SystemErrorText(ENOENT)},
        {"write into a file as if a folder", [&] { return FolderWritable(path("a file")); }, "write", path("a file"), 0,
         SystemErrorText(ENOTDIR)},
        {"delete a bill that is gone", [&] { return DeleteBill(gBatchFolder, 0, QStringLiteral("gone")); }, "delete",
         BillFilePath(gBatchFolder, 0, QStringLiteral("gone")), 0, {}},
        {"add a back to a bill that is gone", [&] { return SaveToTIFF_ApplePage(page, path("Batchs/gone.tif")); },
         "add page", path("Batchs/gone.tif"), 0, {}},
        {"turn a page of a damaged bill",
         [&] {
             // Expected to throw; the Outcome(true) after it is reached only if it does not, and
             // then fails the check in failureOf.
             Batch(gBatchFolder).turnPage(path("Batchs/damaged.tif"), 1, 1);
             return Outcome(true);
         },
         "", path("Batchs/damaged.tif"), kImagCorrupt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure f = failureOf(c.run);
        EXPECT_EQ(f.operation(), c.operation);
        EXPECT_EQ(f.path(), c.path);
        EXPECT_EQ(f.code(), c.code);
        EXPECT_FALSE(f.description().isEmpty());
        // Code that catches only std::exception gets the same words, as UTF-8.
        EXPECT_EQ(QString::fromUtf8(f.what()), f.description());
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(f.detail(), c.detail);
        }
    }
    // Two cases try to move this file. It also shows that the ENOENT of the second came from the
    // missing folder and not from a missing source.
    EXPECT_TRUE(QFileInfo::exists(path("source"))) << "a failed rename moves nothing";
}

} // namespace billscan::test
