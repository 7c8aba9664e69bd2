#pragma once

#include "PaperSource.h"
#include "ScanSource.h"
#include "ScannerOption.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace billscan {

class ScannerDialog;
class ScannerProcess;
struct ScannerDevice;

// Scanners reached through SANE: USB and network devices through SANE's own
// backends, and SANE's "test" device as the demo scanner (see SaneConfig.h).
//
// SANE and its drivers run in the scanner worker, a process of their own
// (ScannerProcess.h), never in the program's: a driver that crashes takes
// the worker with it, and one that hangs is killed when its time is up. Every
// call waits for the worker with a deadline (Limits); the run or call then
// ends with a message that names the scanner and what happened, and the next
// call starts a fresh worker.
//
// The chosen scanner is remembered in a small INI file of the scanner layer
// (by default scanner.ini in the user's configuration folder for this
// program), not in the program's data.ini: it belongs to this computer and
// its scanners, not to the operator's options.
//
// Feeder runs go on until the feeder reports it is empty; a flatbed gives one
// page a run. The worker reads up to kReadAhead sheets ahead of page
// handling; when a run ends early, the pages it had read are kept for
// takeUnhandledPages(), and a page cut off by a dying driver is counted by
// takeCutOffPages(). While acquire() waits for pages the window stays live:
// it must keep its own commands from starting another run meanwhile.
class SaneSource : public ScanSource {
public:
    // How long the worker is waited for.
    struct Limits {
        std::chrono::milliseconds search = std::chrono::seconds(60);   // the device list (network backends)
        std::chrono::milliseconds open = std::chrono::seconds(30);
        std::chrono::milliseconds request = std::chrono::seconds(15);   // options, settings, close
        // No data while a page is awaited ends the run.
        std::chrono::milliseconds noAnswer = std::chrono::seconds(90);
        // A run asked to stop that has not ended: its driver's call is
        // interrupted after this, and the worker killed after twice this.
        std::chrono::milliseconds patience = std::chrono::seconds(5);
    };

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

    void acquire(const PageHandler& onPage) override;
    void setLimits(Limits limits) { limits_ = limits; }
    void setWaiting(Waiting waiting) override { waiting_ = std::move(waiting); }

    // At most kReadAhead pages.
    std::vector<PagePtr> takeUnhandledPages() override { return std::exchange(unhandled_, {}); }
    int takeCutOffPages() override { return std::exchange(cutOff_, 0); }

    // Pages a feeder run may scan ahead of the handler.
    static constexpr std::size_t kReadAhead = 3;

private:
    struct Choice {
        QString name, vendor, model, type;
    };
    // What a request is for, for the message when the worker fails it.
    enum class Call { Search, Open, Request };
    struct Reply;
    class Run;   // one run of acquire()

    std::vector<Choice> listDevices();
    std::optional<Choice> storedChoice() const;
    void storeChoice(const Choice& choice);
    void openDevice(const Choice& choice);
    void applySettings();
    void applyPixelType(PixelType type);
    void applyResolution(double dpi);
    bool runDialog();
    bool feederRun() const;
    bool accepts(int index, double value) const;
    std::pair<double, double> resolutionInEffect() const;
    int find(const char* optionName) const;
    const ScannerOption* option(int index) const;
    void set(int index, const QVariant& value);

    ScannerProcess& worker();
    Reply request(const QByteArray& message, Call call, const QString& device);
    bool awaitReady(std::chrono::milliseconds limit);
    [[noreturn]] void workerFailed(Call call, const QString& device, bool timedOut);
    void endWorker();

    QString storeFile_;
    std::unique_ptr<ScannerProcess> worker_;
    bool deviceOpen_ = false;
    bool awaitingReady_ = false;   // a run has ended; the worker is ending the device's run
    std::vector<ScannerOption> options_;   // the open device's, as it last gave them
    Choice openChoice_;
    std::vector<Choice> listed_;   // as last shown by devices()
    std::optional<Choice> chosen_; // stored by this source (the file may hold another's since)
    ScannerDialog* dialog_ = nullptr;
    bool showDialog_ = false;
    std::optional<double> resolution_;
    std::optional<PixelType> pixelType_;
    PaperSource paperSource_ = PaperSource::Feeder;
    std::vector<PagePtr> unhandled_;
    int cutOff_ = 0;
    bool running_ = false;       // acquire() is reading pages
    bool closeAfterRun_ = false;
    bool stopRequested_ = false;
    Limits limits_;
    Waiting waiting_;
};

} // namespace billscan
