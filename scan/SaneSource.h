#pragma once

#include "PageReadAhead.h"
#include "PaperSource.h"
#include "ScanSource.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace billscan {

class SaneDevice;
class SaneLibrary;
class ScannerDialog;

// Scanners reached through SANE: USB and network devices through SANE's own
// backends, and SANE's "test" device as the demo scanner (see SaneConfig.h).
//
// The chosen scanner is remembered in a small INI file of the scanner layer
// (by default scanner.ini in the user's configuration folder for this
// program), not in the program's data.ini: it belongs to this computer and
// its scanners, not to the operator's options.
//
// Feeder runs go on until the feeder reports it is empty; a flatbed gives one
// page a run. See PageReadAhead.h for how pages reach the handler and what a
// cancel does to pages already scanned (takeUnhandledPages()). While acquire()
// waits for pages the window stays live: it must keep its own commands from
// starting another run meanwhile.
class SaneSource : public ScanSource {
public:
    // storeFile: where the choice of scanner is kept; empty for the default.
    explicit SaneSource(const QString& storeFile = {});
    ~SaneSource() override;

    // Names show vendor, model and SANE's device name: "Noname frontend-tester (test:0)".
    QStringList devices() override;
    QString chosenDevice() override;
    // Takes a name from devices() or a bare SANE device name ("test:1").
    void chooseDevice(const QString& name) override;
    // What SANE says of a device named by devices(): vendor, model and kind,
    // e.g. "Noname frontend-tester virtual device"; empty for an unknown name.
    QString describe(const QString& name);

    void open() override;
    // Called while pages are being read (from a handler, or an event handled
    // meanwhile), it closes the device when the run has ended.
    void close() override;

    // The dialog is shown only when one was supplied with setDialog().
    void setShowDialog(bool show) override { showDialog_ = show; }
    bool showDialog() const override { return showDialog_ && dialog_; }
    void setDialog(ScannerDialog* dialog) { dialog_ = dialog; }

    // Kept until acquire() and sent then, fitted to what the device allows;
    // forgotten at close(). What is not sent stays as the device has it, as
    // when the caller leaves them to the scanner's dialog.
    void setResolution(double dpi) override;
    void setPixelType(int type) override;
    // The duplex feeder where the device has one, else its front-side
    // feeder; sent at acquire(), before the scanner's dialog opens, where the
    // operator can still change it.
    void setDuplex(bool both) override { paperSource_ = both ? PaperSource::FeederDuplex : PaperSource::Feeder; }
    // Feeder (the default), FeederDuplex or Flatbed, likewise.
    void setPaperSource(PaperSource source) { paperSource_ = source; }
    void requestStop() override { stopRequested_ = true; }

    // A run never waits for the device without bound: see PageReadAhead.h.
    // A device left behind by a run (it stopped answering) is never called
    // again from here; its thread keeps it until it returns.
    void acquire(const PageHandler& onPage) override;
    void setLimits(PageReadAhead::Limits limits) { limits_ = limits; }

    // At most kReadAhead pages, see PageReadAhead.h.
    std::vector<PagePtr> takeUnhandledPages() override { return std::exchange(unhandled_, {}); }

    // Pages a feeder run may scan ahead of the handler.
    static constexpr std::size_t kReadAhead = 3;

private:
    struct Choice {
        QString name, vendor, model, type;
    };
    SaneLibrary& library();
    std::vector<Choice> listDevices();
    std::optional<Choice> storedChoice() const;
    void storeChoice(const Choice& choice);
    void openDevice(const Choice& choice);
    void applySettings();
    void applyPixelType(PixelType type);
    void applyResolution(double dpi);
    bool runDialog();
    bool feederRun();
    bool accepts(int index, double value);
    std::pair<double, double> resolutionInEffect();

    QString storeFile_;
    std::shared_ptr<SaneLibrary> library_;
    std::shared_ptr<SaneDevice> device_;   // shared with the run's reading thread
    Choice openChoice_;
    std::vector<Choice> listed_;   // as last shown by devices()
    ScannerDialog* dialog_ = nullptr;
    bool showDialog_ = false;
    std::optional<double> resolution_;
    std::optional<PixelType> pixelType_;
    PaperSource paperSource_ = PaperSource::Feeder;
    std::vector<PagePtr> unhandled_;
    bool running_ = false;       // acquire() is reading pages
    bool closeAfterRun_ = false;
    bool stopRequested_ = false;
    PageReadAhead::Limits limits_;
};

} // namespace billscan
