#include "Allocator.h"
#include "Globals.h"
#include "PathUtil.h"
#include "QtPrompter.h"
#include "QtScannerDialog.h"
#include "SaneConfig.h"
#include "SaneSource.h"
#include "ScanSource.h"
#include "TempFiles.h"
#include "WriteLog.h"
#include "frmMain.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QFile>
#include <QTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace billscan;

namespace {

constexpr const char* kHelp =
    "Usage: billscan [--demo-scanner] [QT_OPTION...]\n"
    "Scans paper bills batch by batch, names each bill by the barcode on its\n"
    "first page, and exports the batch as PDF, TIFF, JPEG or OFD files.\n"
    "\n"
    "Options:\n"
    "  --demo-scanner  add SANE's test device (a flatbed and a feeder of ten\n"
    "                  sheets) to the scanners the system finds\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "Qt's own options (-platform, -style, ...) are accepted too.\n"
    "\n"
    "Program folder (data.ini, Batchs/, Log/): the folder of the executable; for\n"
    "a program installed under a prefix (PREFIX/bin/billscan beside\n"
    "PREFIX/share/billscan) the user's data folder, $XDG_DATA_HOME/billscan\n"
    "(usually ~/.local/share/billscan), created at the first start.\n";

// --help and --version are answered before Qt starts: no display is needed
// to read them. Nothing when the window is to open.
std::optional<int> AnswerWithoutWindow(int argc, char** argv, bool& demoScanner)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("billscan " BILLSCAN_VERSION "\n", stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--demo-scanner") == 0)
            demoScanner = true;
    }
    return std::nullopt;
}

// Which folder holds the batch is the first thing a support call asks.
void LogProgramFolder(const QString& executableFolder)
{
    const QString installedData = InstalledDataFolder(executableFolder);
    WriteLog(QStringLiteral("程序文件夹：") + QDir::toNativeSeparators(gProgramFolder)
                 + (installedData.isEmpty() ? QStringLiteral("（程序所在的文件夹）")
                                            : QStringLiteral("（用户数据文件夹；程序数据在 %1）").arg(installedData)),
             QStringLiteral("main"));
}

// The name the window of this program folder answers under.
QString WindowServerName()
{
    return QStringLiteral("billscan-window-")
        + QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(QDir(gProgramFolder).absolutePath()),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(24));
}

// Asks the window already open on this program folder to come to the front.
void RaiseRunningWindow(const QString& windowServer)
{
    QLocalSocket running;
    running.connectToServer(windowServer);
    if (running.waitForConnected(2000)) {
        running.write("raise\n");
        running.waitForBytesWritten(1000);
    }
    WriteLog(QStringLiteral("程序文件夹已在另一个窗口中打开，已把该窗口带到前面"), QStringLiteral("main"));
}

// What a second start on the same program folder asks (RaiseRunningWindow).
void ComeForwardWhenStartedAgain(QLocalServer& raiser, QWidget& window)
{
    QObject::connect(&raiser, &QLocalServer::newConnection, &window, [&raiser, &window] {
        while (QLocalSocket* s = raiser.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (window.isMinimized())
                window.showMaximized();
            window.raise();
            window.activateWindow();
        }
    });
}

// --demo-scanner, or BILLSCAN_SANE_CONFIG_DIR (set by scripts/run), names a
// folder whose dll.conf lists backends of our own, the demo scanner "test";
// they join the system's backends. SANE reads its configuration once, so
// before any scanner is touched.
void AddOwnSaneBackends(bool demoScanner, const QString& executableFolder)
{
    QString saneAdditions = qEnvironmentVariable("BILLSCAN_SANE_CONFIG_DIR");
    if (saneAdditions.isEmpty() && demoScanner)
        saneAdditions = DemoScannerConfigFolder(executableFolder);
    if (saneAdditions.isEmpty())
        return;
    try {
        AddSaneBackends(saneAdditions);
    } catch (const Failure& e) {
        WriteLog(e.description(), QStringLiteral("main"));
    }
}

// BILLSCAN_CONTROL_MAP names a file that always holds where every control
// is and what it shows (scripts/walk drives the window by it).
void KeepControlMap(QTimer& controlMap, frmMain& window)
{
    const QString mapFile = qEnvironmentVariable("BILLSCAN_CONTROL_MAP");
    if (mapFile.isEmpty())
        return;
    QObject::connect(&controlMap, &QTimer::timeout, &window, [&window, mapFile, last = QString()]() mutable {
        const QString now = window.DescribeControls();
        if (now == last)
            return;
        last = now;
        try {
            WriteThroughTemp(mapFile, [&now](const QString& temp) {
                QFile f(temp);
                if (!f.open(QIODevice::WriteOnly) || f.write(now.toUtf8()) < 0)
                    throw Failure(f.errorString());
            });
        } catch (const std::exception&) {
            last.clear();   // written again at the next tick
        }
    });
    controlMap.start(100);
}

} // namespace

int main(int argc, char** argv)
{
    bool demoScanner = false;
    if (const std::optional<int> answered = AnswerWithoutWindow(argc, argv, demoScanner))
        return *answered;

    TuneAllocator();
    QApplication app(argc, argv);
    // Taskbars and docks find the program's desktop entry, and its icon, by
    // this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.billscan.billscan"));
    const QString executableFolder = QCoreApplication::applicationDirPath();
    InitProgramFolder(DefaultProgramFolder(executableFolder));
    QDir().mkpath(gProgramFolder);
    gAppTitle = kAppTitle;
    LogProgramFolder(executableFolder);
    // One window per program folder: a second start brings the running
    // window to the front instead of opening another on the same batch.
    QLockFile windowLock(PathAddSlash(gProgramFolder) + QStringLiteral(".billscan-window.lock"));
    windowLock.setStaleLockTime(0);   // a lock is stale only when its process is gone
    const QString windowServer = WindowServerName();
    if (!windowLock.tryLock(0)) {
        RaiseRunningWindow(windowServer);
        return 0;
    }
    QLocalServer::removeServer(windowServer);   // left by a window that was killed
    QLocalServer raiser;
    raiser.listen(windowServer);
    // Qt's own dialogs and menus (the folder picker, message-box buttons,
    // the text boxes' context menus) speak the program's language.
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslations);
    AddOwnSaneBackends(demoScanner, executableFolder);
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
    ComeForwardWhenStartedAgain(raiser, window);
    QTimer controlMap;
    KeepControlMap(controlMap, window);
    const int rc = app.exec();
    SetPrompter(nullptr);
    SetFolderPicker(nullptr);
    return rc;
}
