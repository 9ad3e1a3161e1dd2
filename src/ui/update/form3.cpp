#include "ui/update/form3.h"

#include "core/log/log.h"
#include "hid/device_list.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/led.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace
{

QPushButton* pictureButton(QWidget* parent, const char* name, const QString& caption,
                           QStyle::StandardPixmap icon, QRect geometry)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setGeometry(geometry);
    return b;
}

} // namespace

TForm3::TForm3(const ui::AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    dialogs_ = ctx_.dialogs ? ctx_.dialogs : &ui::standardDialogs();
    HidUpdate = ctx_.updateHid;
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Firmware update"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(506, 258);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    buildControls();
    if (HidUpdate)
        connect(HidUpdate, &hid::HidController::deviceChange, this, &TForm3::HidUpdateDeviceChange);
    FormCreate();
}

TForm3::~TForm3()
{
    // Readers call back into this window; stop them before anything else goes.
    releaseDevices();
}

void TForm3::buildControls()
{
    StatusBar_LedBootMode = new ui::Led(this);
    StatusBar_LedBootMode->setObjectName(QStringLiteral("StatusBar_LedBootMode"));
    StatusBar_LedBootMode->setGeometry(9, 9, 20, 20);
    StatusBar_LedBootMode->setLit(false);

    Label_BootMode = new QLabel(QStringLiteral("Boot mode OFF"), this);
    Label_BootMode->setObjectName(QStringLiteral("Label_BootMode"));
    // Up to the memo's edge and a size smaller than the window's font: the
    // fonts here run wider than the original design's 74 px allowed for.
    Label_BootMode->setGeometry(36, 11, 82, 17);
    QFont bootFont = Label_BootMode->font();
    bootFont.setPixelSize(10);
    Label_BootMode->setFont(bootFont);

    Btn_OpenFile = pictureButton(this, "Btn_OpenFile", QStringLiteral("Open file"),
                                 QStyle::SP_DialogOpenButton, QRect(9, 48, 97, 41));
    Btn_StartUpdate = pictureButton(this, "Btn_StartUpdate", QStringLiteral("Start update"),
                                    QStyle::SP_ArrowUp, QRect(8, 104, 97, 41));
    Btn_StartUpdate->setEnabled(false);
    Btn_Close = pictureButton(this, "Btn_Close", QStringLiteral("Close"),
                              QStyle::SP_DialogCloseButton, QRect(8, 176, 97, 41));
    // None of them may act as the dialog's default button: Enter must not
    // start an update.
    for (QPushButton* b : {Btn_OpenFile, Btn_StartUpdate, Btn_Close}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(Btn_OpenFile, &QPushButton::clicked, this, &TForm3::Btn_OpenFileClick);
    connect(Btn_StartUpdate, &QPushButton::clicked, this, &TForm3::Btn_StartUpdateClick);
    connect(Btn_Close, &QPushButton::clicked, this, &TForm3::Btn_CloseClick);

    MemoProg = new QTextEdit(this);
    MemoProg->setObjectName(QStringLiteral("MemoProg"));
    MemoProg->setGeometry(120, 8, 377, 209);
    MemoProg->setReadOnly(true);
    MemoProg->setAcceptRichText(false);
    MemoProg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mf(QStringLiteral("Verdana"));
    mf.setPixelSize(12);
    MemoProg->setFont(mf);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(8, 230, 494, 25);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(368, 0, 41, 25);
    ListBox1->setVisible(false);
}

void TForm3::FormCreate()
{
    setMemoColour(kBlack);
    memoAppend(QStringLiteral("To enter device boot mode please make next steps:"));
    memoAppend(QStringLiteral("1) Turn off deviec (unplug from power)"));
    memoAppend(QStringLiteral("2) Push ESC and ENTER buttons"));
    memoAppend(QStringLiteral("3) Holding the buttons and turn on device"));
    memoAppend(QStringLiteral("Device should show info \"FIRMWARE UPDATE\" "));
}

void TForm3::BootModeOff()
{
    Label_BootMode->setText(QStringLiteral("Boot mode OFF"));
    StatusBar_LedBootMode->setLit(false);
    Btn_StartUpdate->setEnabled(false);
}

void TForm3::BootModeOn()
{
    Label_BootMode->setText(QStringLiteral("Boot mode ON"));
    StatusBar_LedBootMode->setLit(true);
    Btn_StartUpdate->setEnabled(state_.image.ImageLoaded == 1 && !transfer_.running());
}

void TForm3::updateStartButton()
{
    Btn_StartUpdate->setEnabled(state_.image.ImageLoaded == 1 && state_.BootloaderPresent == 1 &&
                                !transfer_.running());
}

bool TForm3::HidUpdateEnumerate(const hid::DeviceInfo& info)
{
    ListBox1->addItem(hid::entryText(info));
    return true;
}

void TForm3::releaseDevices()
{
    // Nothing may be sent to a device once it is handed back.
    state_.BootloaderPresent = 0;
    state_.BootloaderDevice = nullptr;
    bootloaders_.release();
}

void TForm3::HidUpdateDeviceChange()
{
    try {
        // A bootloader still plugged keeps its object and reader, so another
        // device plugged during a transfer loses no acknowledgement. The bound
        // bootloader stays bound while it is plugged; else the last usable one
        // in list order, else the last one.
        const hid::DeviceBinding::Result found =
            HidUpdate ? bootloaders_.rescan(*HidUpdate,
                                            [this](hid::HidDevice& device) {
                                                if (&device == state_.BootloaderDevice) {
                                                    state_.BootloaderDevice = nullptr;
                                                    state_.BootloaderPresent = 0;
                                                }
                                            })
                      : hid::DeviceBinding::Result{};
        ListBox1->clear();
        for (const hid::DeviceInfo& info : found.listed)
            HidUpdateEnumerate(info);

        if (found.matching == 0) {
            state_.BootloaderDevice = nullptr;
            state_.BootloaderPresent = 0;
            BootModeOff();
        } else {
            hid::HidDevice* dev = found.device;
            state_.BootloaderDevice = dev;
            if (hid::usable(dev)) {
                if (!dev->hasDataEvent())
                    dev->setDataEvent([this](hid::HidDevice& d, uint8_t id, const uint8_t* data,
                                             uint16_t size) { BootloaderData(d, id, data, size); });
                state_.BootloaderPresent = 1;
                BootModeOn();
                noAccessPath_.clear();
            } else {
                state_.BootloaderPresent = 0;
                BootModeOff();
                if (dev && dev->info().path != noAccessPath_) {
                    noAccessPath_ = dev->info().path;
                    setMemoColour(kErrorColour);
#ifdef Q_OS_LINUX
                    memoAppend(QStringLiteral("USB bootloader found without access to %1: "
                                              "install the udev rule (tqrx4-pc package), then "
                                              "turn the device off and on again in boot mode.")
                                   .arg(noAccessPath_));
#else
                    memoAppend(QStringLiteral("USB bootloader found without access: close other "
                                              "programs using it, then turn the device off and "
                                              "on again in boot mode."));
#endif
                }
            }
        }
    } catch (...) {
        // The HID layer's failures during a rescan are not the user's business;
        // the state is whatever the steps before set, but nothing may point at
        // a released device.
        const auto& objects = bootloaders_.objects();
        const bool listed = std::any_of(objects.begin(), objects.end(), [this](const auto& d) {
            return d.get() == state_.BootloaderDevice;
        });
        if (!listed) {
            state_.BootloaderDevice = nullptr;
            state_.BootloaderPresent = 0;
            BootModeOff();
        }
    }
    if (transfer_.running() && state_.BootloaderPresent == 0)
        endTransferDisconnected();
}

void TForm3::endTransferDisconnected()
{
    qCWarning(core::lcUpdate, "The bootloader went away during the transfer");
    transfer_.abort();
    setMemoColour(kErrorColour);
    memoAppend(core::disconnectedLine());
    ProgressBar->setValue(0);
    setTransferControls(false);
}

void TForm3::Btn_CloseClick()
{
    if (transfer_.running())
        return;
    reject();
}

void TForm3::reject()
{
    if (transfer_.running())
        return;
    QDialog::reject();
}

void TForm3::closeEvent(QCloseEvent* event)
{
    if (transfer_.running()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm3::Btn_OpenFileClick()
{
    // The buffer being sent must not change under a running transfer.
    if (transfer_.running())
        return;
    setMemoColour(kBlack);
    state_.image.ImageLoaded = 0;
    // A cleared flag also disarms the button, so it never sends an image that
    // is no longer marked as loaded.
    updateStartButton();
    const QString path = dialogs_->openFileName(this, QStringLiteral("Binary file (*.bin)"));
    if (path.isEmpty())
        return;
    const core::LoadOutcome out =
        core::loadFirmwareFile(path, state_.BootloaderPresent == 1, state_.image, QLocale());
    showOutcome(out.lines, out.colour);
    if (out.armed) {
        ProgressBar->setRange(0, int(state_.image.BlockCount));
        ProgressBar->setValue(0);
    }
    updateStartButton();
}

void TForm3::AddInfoLine(QTextEdit* memo, const QString& label, const QString& value)
{
    const QString line = core::infoLine(label, value);
    if (memo == MemoProg)
        memoAppend(line);
    else if (memo)
        memo->append(line.toHtmlEscaped());
}

void TForm3::Btn_StartUpdateClick()
{
    if (transfer_.running() || state_.image.ImageLoaded != 1 || state_.BootloaderPresent != 1)
        return;
    updateCheck_.cancel();
    const core::UpdateTransfer::Step first = transfer_.start(state_.image.BlockCount);
    // With no first block on its way nothing would ever answer, and the
    // window would wait with every way out disabled.
    if (!SendBlock(first.block)) {
        qCWarning(core::lcUpdate, "The first block could not be sent");
        transfer_.abort();
        setMemoColour(kErrorColour);
        memoAppend(core::sendFailedLine());
        return;
    }
    ProgressBar->setValue(0);
    setTransferControls(true);
    // The warning stays above the progress line, which replaces only the
    // last line; the whole memo takes the waiting colour while it runs.
    setMemoColour(kWaitingColour);
    memoClear();
    memoAppend(core::warningLine());
    memoAppend(core::waitLine());
}

void TForm3::setTransferControls(bool running)
{
    Btn_OpenFile->setEnabled(!running);
    Btn_Close->setEnabled(!running);
    if (running)
        Btn_StartUpdate->setEnabled(false);
    setCloseAllowed(!running);
    if (!running)
        emit transferEnded();
}

void TForm3::announceCloseAfterTransfer()
{
    // The progress line is the memo's last line and changes in place: the
    // note goes above it.
    const QStringList lines = memoLines();
    const QString last = lines.isEmpty() ? QString() : lines.last();
    memoReplaceLast(QStringLiteral("The program will close when the update ends."));
    if (!last.isEmpty())
        memoAppend(last);
}

void TForm3::setCloseAllowed(bool allowed)
{
    Qt::WindowFlags f = windowFlags();
    if (f.testFlag(Qt::WindowCloseButtonHint) == allowed)
        return;
    f.setFlag(Qt::WindowCloseButtonHint, allowed);
    // setWindowFlags() would hide the window and so end its modal showing;
    // change the flags of the native window in place instead.
    overrideWindowFlags(f);
    if (QWindow* w = windowHandle())
        w->setFlags(f);
}

bool TForm3::SendBootloaderReport(uint8_t command, const uint8_t* data, uint8_t count)
{
    std::array<uint8_t, core::kBootloaderReportBuffer> report{};
    if (state_.BootloaderPresent == 0 || !state_.BootloaderDevice)
        return false;
    try {
        hid::HidDevice* dev = state_.BootloaderDevice;
        const int length = dev->outputReportLength();
        if (!core::buildBootloaderReport(command, data, count, length, report))
            return false;
        const bool sent = dev->writeReport(report.data(), std::size_t(length));
        // Blocks by the thousand: only when asked for.
        if (command == core::WriteBlock)
            qCDebug(core::lcUpdate, "Sent code %u (length %u) to the bootloader%s",
                    unsigned(command), unsigned(count) + 1, sent ? "" : ": the device refused it");
        else
            qCInfo(core::lcUpdate, "Sent code %u (length %u) to the bootloader%s",
                   unsigned(command), unsigned(count) + 1, sent ? "" : ": the device refused it");
        return sent;
    } catch (...) {
        // A failed write is swallowed; the transfer waits for an answer.
        return false;
    }
}

bool TForm3::SendBlock(uint16_t blockNumber)
{
    const auto msg = core::buildWriteBlock(state_.image.FirmwareImage.data(),
                                           state_.image.FirmwareImage.size(), blockNumber);
    return SendBootloaderReport(core::WriteBlock, msg.data(), uint8_t(msg.size()));
}

void TForm3::BootloaderData(hid::HidDevice& device, uint8_t, const uint8_t* data, uint16_t size)
{
    // Only the bound bootloader drives the transfer; a report still on its way
    // from a device released by a rescan is dropped.
    if (&device != state_.BootloaderDevice || !data)
        return;
    using Kind = core::UpdateTransfer::Step::Kind;
    const core::UpdateTransfer::Step step = transfer_.onInput(data, size);
    switch (step.kind) {
    case Kind::None:
        break;
    case Kind::SendBlock:
        SendBlock(step.block);
        ProgressBar->setValue(
            int(std::min<uint32_t>(step.position, uint32_t(ProgressBar->maximum()))));
        memoReplaceLast(step.progressLine);
        break;
    case Kind::SendEnd:
        SendBootloaderReport(core::WriteEnd, nullptr, 0);
        break;
    case Kind::Completed:
        setMemoColour(kBlack);
        for (const QString& l : core::completedLines())
            memoAppend(l);
        // Every block is in: the bar reads full, not empty as after a failure.
        ProgressBar->setValue(ProgressBar->maximum());
        setTransferControls(false);
        updateCheck_.completed(state_.image.ImageVersion, QDeadlineTimer::current().deadline());
        break;
    case Kind::Failed: {
        setMemoColour(kErrorColour);
        ProgressBar->setValue(0);
        setTransferControls(false);
        const QString l = core::failureLine(step.status);
        if (!l.isEmpty())
            memoAppend(l);
        break;
    }
    }
}

void TForm3::meterSettingsArrived(float firmwareVersion, qint64 connectedAtMs)
{
    // Waited for in the background: the line is there when the window is
    // shown again, if it was closed before the meter came back.
    if (const auto line = updateCheck_.meterReported(firmwareVersion, connectedAtMs, QLocale())) {
        applyColour(line->colour);
        memoAppend(line->text);
    }
}

void TForm3::applyColour(core::MemoColour c)
{
    switch (c) {
    case core::MemoColour::Black:
        setMemoColour(kBlack);
        break;
    case core::MemoColour::Error:
        setMemoColour(kErrorColour);
        break;
    case core::MemoColour::Waiting:
        setMemoColour(kWaitingColour);
        break;
    }
}

void TForm3::showOutcome(const std::vector<core::MemoLine>& lines, core::MemoColour final)
{
    for (const core::MemoLine& l : lines) {
        applyColour(l.colour);
        memoAppend(l.text);
    }
    applyColour(final);
}

void TForm3::setMemoColour(const QColor& colour)
{
    memoColour_ = colour;
    QPalette p = MemoProg->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Text, colour);
    MemoProg->setPalette(p);
}

QColor TForm3::memoColour() const
{
    return memoColour_;
}

QStringList TForm3::memoLines() const
{
    if (memoLineCount_ == 0)
        return {};
    return MemoProg->toPlainText().split(QLatin1Char('\n'));
}

void TForm3::memoAppend(const QString& line)
{
    QTextCursor c(MemoProg->document());
    c.movePosition(QTextCursor::End);
    if (memoLineCount_ > 0)
        c.insertBlock();
    c.insertText(line);
    ++memoLineCount_;
    MemoProg->setTextCursor(c);
    MemoProg->ensureCursorVisible();
}

void TForm3::memoReplaceLast(const QString& line)
{
    if (memoLineCount_ == 0) {
        memoAppend(line);
        return;
    }
    QTextCursor c(MemoProg->document()->lastBlock());
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(line);
}

void TForm3::memoClear()
{
    MemoProg->clear();
    memoLineCount_ = 0;
}

#include "moc_form3.cpp"
