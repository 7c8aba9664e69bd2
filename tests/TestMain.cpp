#include "TestFolder.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

namespace billscan::test {

FileSizeLimit::FileSizeLimit(long long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails instead of killing us
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_ = static_cast<long long>(r.rlim_cur);
    r.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = static_cast<rlim_t>(old_);
    setrlimit(RLIMIT_FSIZE, &r);
}

TmpfsMount::TmpfsMount(const QString& folder, const char* options) : folder_(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    if (::mount("tmpfs", folder_.constData(), "tmpfs", 0, options) == 0)
        mounted_ = true;
    else
        reason_ = QString::fromLocal8Bit(std::strerror(errno));
}

TmpfsMount::~TmpfsMount()
{
    if (mounted_)
        ::umount2(folder_.constData(), MNT_DETACH);
}

} // namespace billscan::test

// Every test binary runs with an application object, so code that lets
// pending events run or uses fonts and pixmaps behaves as in the program.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The scanner a command line or window remembers (scanner.ini) is each
    // test's own: tests run side by side, and one that chose the demo
    // scanner must not hand it to another that chose a misbehaving one (nor
    // to the clerk's own settings).
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
