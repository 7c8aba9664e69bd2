#include "Allocator.h"
#include "Globals.h"
#include "QtPrompter.h"
#include "frmMain.h"

#include <QApplication>
#include <QScreen>

using namespace billscan;

int main(int argc, char** argv)
{
    TuneAllocator();
    QApplication app(argc, argv);
    InitProgramFolder(QCoreApplication::applicationDirPath());
    QtPrompter prompter;
    QtFolderPicker picker;
    SetPrompter(&prompter);
    SetFolderPicker(&picker);

    frmMain window;
    prompter.setOwner(&window);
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
