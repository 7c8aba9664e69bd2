#include "Allocator.h"
#include "FileOps.h"
#include "Globals.h"
#include "QtPrompter.h"
#include "QtScannerDialog.h"
#include "SaneConfig.h"
#include "SaneSource.h"
#include "ScanSource.h"
#include "WriteLog.h"
#include "frmMain.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QScreen>

using namespace billscan;

int main(int argc, char** argv)
{
    TuneAllocator();
    QApplication app(argc, argv);
    InitProgramFolder(QCoreApplication::applicationDirPath());
    // Qt's own dialogs and menus (the folder picker, message-box buttons,
    // the text boxes' context menus) speak the program's language.
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslations);
    // BILLSCAN_SANE_CONFIG_DIR (set by scripts/run) names a folder whose
    // dll.conf lists backends of our own, the demo scanner "test"; they join
    // the system's backends. SANE reads its configuration once, so before any
    // scanner is touched.
    if (const QString saneAdditions = qEnvironmentVariable("BILLSCAN_SANE_CONFIG_DIR"); !saneAdditions.isEmpty()) {
        try {
            AddSaneBackends(saneAdditions);
        } catch (const ScanError& e) {
            WriteLog(e.description(), QStringLiteral("main"));
        }
    }
    QtPrompter prompter;
    QtFolderPicker picker;
    SetPrompter(&prompter);
    SetFolderPicker(&picker);

    frmMain window;
    prompter.setOwner(&window);
    QtScannerDialog scannerDialog(&window);
    auto scanner = std::make_unique<SaneSource>();
    scanner->setDialog(&scannerDialog);
    window.setScanSource(std::move(scanner));
    // Without a window manager a maximise request is not honoured; start
    // with the screen's work area so the window fills it either way.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    // BILLSCAN_CONTROL_MAP names a file that always holds where every
    // control is and what it shows (scripts/walk drives the window by it).
    QTimer controlMap;
    if (const QString mapFile = qEnvironmentVariable("BILLSCAN_CONTROL_MAP"); !mapFile.isEmpty()) {
        QObject::connect(&controlMap, &QTimer::timeout, &window, [&window, mapFile, last = QString()]() mutable {
            const QString now = window.DescribeControls();
            if (now == last)
                return;
            last = now;
            try {
                WriteThroughTemp(mapFile, [&now](const QString& temp) {
                    QFile f(temp);
                    if (!f.open(QIODevice::WriteOnly) || f.write(now.toUtf8()) < 0)
                        throw FileError(f.errorString());
                });
            } catch (const std::exception&) {
                last.clear();
            }
        });
        controlMap.start(100);
    }
    const int rc = app.exec();
    SetPrompter(nullptr);
    SetFolderPicker(nullptr);
    return rc;
}
