#include <QGuiApplication>
#include <QApplication>
#include <gtest/gtest.h>

// Every test binary runs with an application object, so code that lets
// pending events run or uses fonts and pixmaps behaves as in the program.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
