#pragma once

#include "ScanSource.h"

namespace billscan {

// Delivers every page of a list of image files (multi-page TIFF included) as
// scanned pages, in order: for trying the program without a scanner, for
// importing pages a scanner dropped as files, and for tests that feed known
// pages through the real page handler. The files are read when acquire()
// runs; the resolution and pixel type asked for are recorded, not applied.
class ImageFileSource : public ScanSource {
public:
    explicit ImageFileSource(QStringList files = {});

    void setFiles(const QStringList& files) { files_ = files; }

    QStringList devices() override;
    QString chosenDevice() override;
    void chooseDevice(const QString& name) override;
    void open() override;
    void close() override;
    void setShowDialog(bool show) override { showDialog_ = show; }
    bool showDialog() const override { return showDialog_; }
    void setResolution(double dpi) override { resolution_ = dpi; }
    void setPixelType(int type) override;
    void setDuplex(bool both) override { duplex_ = both; }
    void requestStop() override { stopRequested_ = true; }
    void acquire(const PageHandler& onPage) override;

    // What the last run was asked for, for tests.
    double resolution() const { return resolution_; }
    int pixelType() const { return pixelType_; }
    bool duplex() const { return duplex_; }
    bool isOpen() const { return open_; }

private:
    QStringList files_;
    bool open_ = false;
    bool showDialog_ = false;
    double resolution_ = 0;
    int pixelType_ = -1;
    bool duplex_ = false;
    bool stopRequested_ = false;
};

} // namespace billscan
