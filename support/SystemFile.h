#pragma once

#include <QIODevice>
#include <QString>

namespace billscan {

// A file opened with the system's own calls, unbuffered. Writers use it in
// place of QFile because a failed write must keep the system's reason: QFile
// reports a full disk as "Unknown error", and a clerk or a log reader cannot
// tell that from a broken cable. errorString() is the system's text.
//
// Modes: ReadOnly; WriteOnly (with Truncate or Append); ReadWrite (the file
// must exist). A missing file is created by the writing modes.
class SystemFile : public QIODevice {
public:
    explicit SystemFile(const QString& path);
    ~SystemFile() override;
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    const QString& path() const { return path_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void failed(int code);

    QString path_;
    int fd_ = -1;
};

} // namespace billscan
