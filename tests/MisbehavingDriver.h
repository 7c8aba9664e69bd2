#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace billscan::test {

// While it lives, scanner workers started by this process (and programs it
// runs) load the misbehaving driver of tests/scan/misbehave beside the demo
// scanner: its devices are "misbehave:sound", "misbehave:crash-read", ...
// The test target defines where the driver and its dll.conf were built.
class MisbehavingDriver {
public:
    MisbehavingDriver()
        : config_(qgetenv("SANE_CONFIG_DIR")), libraries_(qgetenv("LD_LIBRARY_PATH")),
          hadLibraries_(qEnvironmentVariableIsSet("LD_LIBRARY_PATH"))
    {
        qputenv("SANE_CONFIG_DIR", BILLSCAN_MISBEHAVE_CONFIG_DIR ":" BILLSCAN_SANE_CONFIG_DIR ":");
        qputenv("LD_LIBRARY_PATH", libraries_.isEmpty() ? QByteArray(BILLSCAN_MISBEHAVE_LIB_DIR)
                                                        : BILLSCAN_MISBEHAVE_LIB_DIR ":" + libraries_);
        qputenv("MISBEHAVE_HANG_LIST", QFile::encodeName(hangList()));
    }
    // While set, the driver's list of devices never comes (in workers
    // already running too).
    void hangListing(bool hang)
    {
        QFile f(hangList());
        if (hang)
            f.open(QIODevice::WriteOnly);
        else
            f.remove();
    }
    ~MisbehavingDriver()
    {
        qunsetenv("MISBEHAVE_HANG_LIST");
        qputenv("SANE_CONFIG_DIR", config_);
        if (hadLibraries_)
            qputenv("LD_LIBRARY_PATH", libraries_);
        else
            qunsetenv("LD_LIBRARY_PATH");
    }
    MisbehavingDriver(const MisbehavingDriver&) = delete;
    MisbehavingDriver& operator=(const MisbehavingDriver&) = delete;

private:
    QString hangList() const { return control_.filePath(QStringLiteral("hang-list")); }

    QTemporaryDir control_;
    QByteArray config_, libraries_;
    bool hadLibraries_;
};

} // namespace billscan::test
