// ShowRead over arbitrary input reports of any length and report ID, with
// the chart running and acquisition recording, then a display refresh; the
// window must stay sane afterwards.
#include "ui/main/form1.h"

#include "hid/null_device.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

struct World {
    QTemporaryDir dir;
    hid::NullDevice device;
    TForm1* form = nullptr;
    World()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "fuzz_showread";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
        ui::AppContext ctx;
        ctx.dialogs = &ui::silentDialogs();
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        form = new TForm1(ctx);
        form->IsConnected = 255;
        form->ActiveDevice = &device;
        form->Edit_FileName->setText(dir.filePath(QStringLiteral("m.csv")));
        form->Checkbox_PCAcquistion->setChecked(true);
        form->ComboB_ChartSampling->setCurrentIndex(0);
        form->ComboB_ChartSamplingChange();
        form->Btn_ChartStartClick();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World w;
    if (size == 0)
        return 0;
    // First byte: report ID; the rest: the message, as the HID layer hands it over.
    std::vector<uint8_t> msg(data + 1, data + size);
    w.form->ShowRead(w.device, data[0], msg.data(), uint16_t(msg.size()));
    w.form->DisplayTimerTimer();
    if (w.form->Display_Torque->text().isEmpty() || w.form->EditConnection->text().isEmpty())
        __builtin_trap();
    const auto& s = w.form->DeviceSettings;
    (void)s;
    return 0;
}
