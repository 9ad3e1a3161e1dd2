#pragma once

#include "core/update/firmware_image.h"
#include "core/update/update_check.h"
#include "core/update/update_transfer.h"
#include "hid/device_binding.h"
#include "hid/hid.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/colours.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QCloseEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace ui
{
class Dialogs;
class Led;
} // namespace ui

// The firmware update window. Created once at start-up and kept for the whole
// run, so its controller keeps the boot mode state current while hidden;
// shown modally with exec().
class TForm3 : public QDialog
{
    Q_OBJECT
  public:
    static inline const QColor kBlack{0, 0, 0};
    static inline const QColor& kErrorColour = ui::kErrorColour;
    static inline const QColor kWaitingColour{154, 205, 50};

    explicit TForm3(const ui::AppContext& ctx, QWidget* parent = nullptr);
    ~TForm3() override;

    // The window's state; lives as long as the window, i.e. the whole run.
    struct State {
        uint8_t BootloaderPresent = 0;
        hid::HidDevice* BootloaderDevice = nullptr; // owned by the device list
        core::LoadedImage
            image; // FirmwareImage, ImageSize, BlockCount, FirmwareName, ImageVersion, ImageLoaded
    };
    State& state() { return state_; }
    const State& state() const { return state_; }
    bool transferRunning() const { return transfer_.running(); }

    void FormCreate();
    void BootModeOff();
    void BootModeOn();
    // Adds one enumerated device to ListBox1.
    bool HidUpdateEnumerate(const hid::DeviceInfo& info);
    void HidUpdateDeviceChange();
    void Btn_CloseClick();
    void Btn_OpenFileClick();
    void AddInfoLine(QTextEdit* memo, const QString& label, const QString& value);
    void Btn_StartUpdateClick();
    void BootloaderData(hid::HidDevice& device, uint8_t reportId, const uint8_t* data,
                        uint16_t size);
    // Returns whether the report was handed to the device (callers ignore it,
    // as a failed write is swallowed).
    bool SendBootloaderReport(uint8_t command, const uint8_t* data, uint8_t count);
    bool SendBlock(uint16_t blockNumber);

    // One colour for every line of the memo.
    void setMemoColour(const QColor& colour);
    QColor memoColour() const;
    QStringList memoLines() const;

    // Esc and the close box do nothing while a transfer runs.
    void reject() override;

    // The main window decoded a settings report of the meter. After a
    // completed update this tells whether the meter runs the new image.
    void meterSettingsArrived(float firmwareVersion, qint64 connectedAtMs);
    bool waitingForMeter() const { return updateCheck_.waiting(); }

    // A memo line above the progress line: the program closes when the
    // transfer ends (a termination signal came during it).
    void announceCloseAfterTransfer();

  Q_SIGNALS:
    // A transfer ended: completed, failed or cut off.
    void transferEnded();

  public:
    ui::Led* StatusBar_LedBootMode = nullptr;
    QLabel* Label_BootMode = nullptr;
    QPushButton* Btn_OpenFile = nullptr;
    QPushButton* Btn_StartUpdate = nullptr;
    QPushButton* Btn_Close = nullptr;
    QTextEdit* MemoProg = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QListWidget* ListBox1 = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void memoAppend(const QString& line);
    void memoReplaceLast(const QString& line);
    void memoClear();
    void showOutcome(const std::vector<core::MemoLine>& lines, core::MemoColour final);
    void applyColour(core::MemoColour c);
    void releaseDevices();
    void updateStartButton();
    void setTransferControls(bool running);
    void setCloseAllowed(bool allowed);
    void endTransferDisconnected();

    ui::AppContext ctx_;
    ui::Dialogs* dialogs_ = nullptr;
    hid::HidController* HidUpdate = nullptr;
    State state_;
    core::UpdateTransfer transfer_;
    core::UpdateCheck updateCheck_;
    QColor memoColour_;
    int memoLineCount_ = 0;
    // One device per ListBox1 entry; only bootloaders are claimed (opening
    // every HID device of the machine, the meter included, would serve
    // nothing here), the one in use bound.
    hid::DeviceBinding bootloaders_{{QStringLiteral("USB bootloader"), false, false}};
    // The bootloader node last said to be without access, so it is said once.
    QString noAccessPath_;
};
