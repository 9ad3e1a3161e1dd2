#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace hid
{
class HidController;
}

namespace ui
{
class Dialogs;

// What the windows are built with: their HID controllers, the dialogs, and
// the few things tests replace (options file path, clock).
struct AppContext {
    hid::HidController* mainHid = nullptr;   // TForm1's controller
    hid::HidController* updateHid = nullptr; // TForm3's controller
    Dialogs* dialogs = nullptr;              // null: the standard dialogs
    QString configPath;                      // empty: the default rule
    std::function<QDateTime()> clock;        // empty: the local clock
    // Demo mode: the meter is the Simulator window's, and so are the hints
    // on what to do without one.
    bool simulatedBus = false;
};

} // namespace ui
