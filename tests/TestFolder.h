#pragma once

#include "Globals.h"
#include "Prompter.h"
#include "WriteLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace billscan::test {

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
    static void writeFile(const QString& p, const QByteArray& bytes)
    {
        QDir().mkpath(p.left(p.lastIndexOf(u'/')));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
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

// Records every message and answers from a script (Ok / No by default).
class RecordingPrompter : public Prompter {
public:
    RecordingPrompter() { SetPrompter(this); }
    ~RecordingPrompter() override { SetPrompter(nullptr); }
    MessageAnswer show(const Message& m) override
    {
        messages.push_back(m);
        if (!answers.empty()) {
            const MessageAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return m.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    std::vector<Message> messages;
    std::vector<MessageAnswer> answers;
};

} // namespace billscan::test
