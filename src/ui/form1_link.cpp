// Device discovery, the single send path and the report dispatcher.
#include "ui/form1.h"
#include "ui/link_health_indicator.h"

#include <QColor>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>

#include <cstring>

namespace {

const QString kDeviceName = QStringLiteral("TQ-KVAR");
const QColor kGrey(211, 211, 211);
const QColor kGreen(175, 216, 135);

// Clears `flag` on every way out, exceptions included.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

} // namespace

// The colour is the Base role of the field's palette, which is what a
// read-only line edit paints its background with.
void TForm1::setConnectionText(const QString& text, const QColor& background)
{
    QPalette p = EditConnection->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Window, background);
    EditConnection->setPalette(p);
    EditConnection->setText(text);
}

void TForm1::JvHidDeviceController1DeviceChange()
{
    if (rescanning_)
        return;
    FlagGuard busy(rescanning_);
    try {
        // The released objects are gone: nothing may be sent to them, even
        // if this rescan stops half-way.
        ActiveDevice = nullptr;
        IsConnected = 0;
        for (auto& device : listDevices_)
            device.reset();
        listDevices_.clear();
        ListBox1->clear();

        if (hid_)
            hid_->enumerate([this](const hid::DeviceInfo& info, int index) {
                return JvHidDeviceController1Enumerate(info, index);
            });

        if (ListBox1->count() == 0) {
            setConnectionText(QStringLiteral("Disconnected"), kGrey);
            IsConnected = 0;
            return;
        }

        const int rows = ListBox1->count();
        for (int row = 0; row < rows; ++row) {
            if (ListBox1->item(row)->text() != kDeviceName)
                continue;
            hid::HidDevice* device =
                row < int(listDevices_.size()) ? listDevices_[std::size_t(row)].get() : nullptr;
            ActiveDevice = device;
            if (device && device->isReadWrite()) {
                ConnectedDeviceName = ListBox1->item(row)->text();
                device->setDataEvent([this](hid::HidDevice& d, uint8_t reportId,
                                            const uint8_t* data, uint16_t size) {
                    ShowRead(d, reportId, data, size);
                });
                setConnectionText(QStringLiteral("Connected to ") + ConnectedDeviceName, kGreen);
                IsConnected = 255;
                StatusBar_LinkHealth->connected();
                CommandByte[0] = core::SettingsRequest;
                SendData(CommandByte, 1);
            } else {
                setConnectionText(QStringLiteral("Disconnected"), kGrey);
                IsConnected = 0;
            }
        }
    } catch (...) {
        // A failing component ends the rescan quietly; the next change starts afresh.
    }
}

bool TForm1::JvHidDeviceController1Enumerate(const hid::DeviceInfo& info, int index)
{
    QString text = info.product;
    if (text.isEmpty())
        text = QString::asprintf("Device VID=%04X PID=%04X", unsigned(info.vendorId),
                                 unsigned(info.productId));
    ListBox1->addItem(text);
    listDevices_.push_back(hid_ ? hid_->checkOutByIndex(index) : nullptr);
    setConnectionText(QStringLiteral("No device"), kGrey);
    IsConnected = 0;
    return true;
}

void TForm1::SendData(const uint8_t* message, unsigned length)
{
    if (IsConnected == 0 || !ActiveDevice || !message || length == 0)
        return;
    try {
        uint8_t report[256] = {};
        const int reportLength = ActiveDevice->outputReportLength();
        // A report that cannot hold the message, or is longer than the
        // scratch area, is not sent at all rather than cut or overrun.
        if (reportLength < int(length) + 1 || reportLength > int(sizeof report))
            return;
        report[0] = 1;
        std::memcpy(report + 1, message, length);
        ActiveDevice->writeReport(report, std::size_t(reportLength));
    } catch (...) {
        // Lost, as any failed write: the device link shows nothing.
    }
}

void TForm1::ShowRead(hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size)
{
    if (!data || size == 0)
        return;
    const uint8_t code = data[0];
    const auto linkHandling = StatusBar_LinkHealth->handling(code == core::MeasurementReport);
    switch (code) {
    case core::MeasurementReport: onMeasurementReport(data, size); break;
    case core::FilterLengthReport: onFilterLengthReport(data, size); break;
    case core::SettingsReport: onSettingsReport(data, size); break;
    default:
        if (code >= core::AdcConfig && code <= core::CounterReset)
            onConfirmation(code);
        break;
    }
}
