#pragma once

#include "hid/hid.h"
#include "ui/main/form1.h"
#include "ui/update/form3.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/dialogs.h"

#include <memory>

namespace testing_support
{

// The main window and the update window on their two controllers, wired to
// each other as the program's start-up wires them.
inline void createBothWindows(hid::HidController& mainHid, hid::HidController& updateHid,
                              ui::Dialogs& dialogs, const QString& configPath,
                              std::unique_ptr<TForm1>& form1, std::unique_ptr<TForm3>& form3)
{
    ui::AppContext ctx;
    ctx.mainHid = &mainHid;
    ctx.updateHid = &updateHid;
    ctx.dialogs = &dialogs;
    ctx.configPath = configPath;
    form1 = std::make_unique<TForm1>(ctx);
    form3 = std::make_unique<TForm3>(ctx);
    form1->setSecondaryWindows(nullptr, form3.get());
    QObject::connect(form1.get(), &TForm1::meterSettingsArrived, form3.get(),
                     &TForm3::meterSettingsArrived);
}

} // namespace testing_support
