#include "Allocator.h"
#include "Globals.h"
#include "QtPrompter.h"
#include "GetBarcodeValue.h"
#include "PageCleanup.h"
#include "QtScannerDialog.h"
#include "SaneConfig.h"
#include "SaneSource.h"
#include "ScanSource.h"
#include "WriteLog.h"
#include "frmMain.h"

#include <QApplication>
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
    window.barcodeReader = [&window](ImageControl& page) {
        return GetBarcodeValue(page, OcrArea{window.mOcrLeft, window.mOcrTop, window.mOcrLeft300, window.mOcrTop300});
    };
    window.pageCleanup = [](ImageControl& page) {
        CleanupStepOne(page, 0);
        CleanupStepTwo(page, 0.3f, 1);
    };
    // Without a window manager a maximise request is not honoured; start
    // with the screen's work area so the window fills it either way.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    const int rc = app.exec();
    SetPrompter(nullptr);
    SetFolderPicker(nullptr);
    return rc;
}
