#pragma once

#include "Globals.h"
#include "Prompter.h"
#include "WriteLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace billscan::test {

// Writes a file, making its folders.
inline void WriteFile(const QString& p, const QByteArray& bytes)
{
    QDir().mkpath(p.left(p.lastIndexOf(u'/')));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A fresh program folder for one test: globals point into it and are reset
// afterwards.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        InitProgramFolder(tmp_.path());
        gAppTitle = kAppTitle;
        gBatchFolder = tmp_.path() + QStringLiteral("/Batchs");
        gUnrecognizedSeq = 0;
    }
    QString path(const QString& name) const { return tmp_.path() + u'/' + name; }
    static void writeFile(const QString& p, const QByteArray& bytes) { WriteFile(p, bytes); }
    static QByteArray readFile(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Everything the program logged into this folder's Log.
    QString logText() const
    {
        QDir log(path("Log"));
        QString all;
        for (const QString& f : log.entryList(QDir::Files))
            all += DecodeNarrow(readFile(log.filePath(f)));
        return all;
    }

    QTemporaryDir tmp_;
};

// Lowers the largest file this process may write, so that writes fail as on a
// full disk (with "File too large" as the system's reason); restored on
// destruction. Works for root too, unlike permissions.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    long long old_ = -1;
};

// A small tmpfs mounted on folder (made if missing) for the life of the
// object: a second disk, with a top directory of its own. mounted() is false,
// with the system's reason, where this process may not mount; tests then
// skip.
class TmpfsMount {
public:
    explicit TmpfsMount(const QString& folder, const char* options = "size=5m");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    const QString& reason() const { return reason_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    QString reason_;
};

// Sets an environment variable (unset for a null value) and puts back what
// it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Makes folder (created if missing) the working directory, and puts back the
// old one.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const QString& folder) : old_(QDir::currentPath())
    {
        QDir().mkpath(folder);
        QDir::setCurrent(folder);
    }
    ~ScopedWorkingFolder() { QDir::setCurrent(old_); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    QString old_;
};

// Every entry below folder (hidden ones too), as paths relative to it;
// folders end in '/'.
inline QStringList EntriesBelow(const QString& folder)
{
    QStringList out;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.append(root.relativeFilePath(p) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    out.sort();
    return out;
}

// Records every message and answers from a script (Ok / No by default).
class RecordingPrompter : public Prompter {
public:
    RecordingPrompter() { SetPrompter(this); }
    ~RecordingPrompter() override { SetPrompter(nullptr); }
    MessageAnswer show(const Message& m) override
    {
        messages.push_back(m);
        if (onShow)
            onShow(m);
        if (!answers.empty()) {
            const MessageAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return m.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    std::vector<Message> messages;
    std::vector<MessageAnswer> answers;
    // Told of each message as it is shown: what the operator sees then.
    std::function<void(const Message&)> onShow;
};

} // namespace billscan::test
