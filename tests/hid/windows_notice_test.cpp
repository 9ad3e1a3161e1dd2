// The Windows device notices: the hidden window that takes WM_DEVICECHANGE,
// driven here by messages as Windows sends them on a plug (sent, not
// posted: Windows posts no WM_DEVICECHANGE that carries a pointer).
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "hid/hid.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>

#include <windows.h>

#include <dbt.h>
extern "C" {
#if __has_include(<hidsdi.h>)
#include <hidsdi.h>
#else
#include <ddk/hidsdi.h>
#endif
}

namespace
{

using testing_support::waitFor;

// The notice windows of this process's controllers.
std::vector<HWND> noticeWindows()
{
    std::vector<HWND> found;
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"Tqrx4HidNoticeWindow", nullptr)))
        found.push_back(w);
    return found;
}

struct Watched {
    std::unique_ptr<hid::HidController> controller = hid::createSystemController();
    int changes = 0;
    Watched()
    {
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [this] { ++changes; });
    }
};

// A HID interface that comes or goes makes a rescan and a device change,
// even when the listing then looks as before (a meter replugged within one
// burst); the first change comes at the start, as on Linux.
TEST(WindowsDeviceNotice, HidInterfaceArrivalAndRemovalMakeADeviceChange)
{
    Watched w;
    ASSERT_TRUE(waitFor([&] { return w.changes == 1; }));
    const std::vector<HWND> windows = noticeWindows();
    ASSERT_EQ(windows.size(), 1u);

    DEV_BROADCAST_DEVICEINTERFACE_W hid = {};
    hid.dbcc_size = sizeof hid;
    hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&hid.dbcc_classguid);
    const struct {
        const char* name;
        WPARAM event;
    } cases[] = {{"arrival", DBT_DEVICEARRIVAL}, {"removal", DBT_DEVICEREMOVECOMPLETE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = w.changes;
        EXPECT_EQ(SendMessageW(windows[0], WM_DEVICECHANGE, c.event, LPARAM(&hid)), TRUE);
        EXPECT_TRUE(waitFor([&] { return w.changes == before + 1; }));
    }
}

// Each controller (the main and the review window have one each) has its
// notice window, registered while the controller lives and gone with it.
TEST(WindowsDeviceNotice, EachControllerHasItsWindowWhileItLives)
{
    ASSERT_TRUE(noticeWindows().empty());
    auto first = std::make_unique<Watched>();
    auto second = std::make_unique<Watched>();
    EXPECT_EQ(noticeWindows().size(), 2u);
    first.reset();
    EXPECT_EQ(noticeWindows().size(), 1u);
    // The one left still hears of plugs.
    ASSERT_TRUE(waitFor([&] { return second->changes == 1; }));
    DEV_BROADCAST_DEVICEINTERFACE_W hid = {};
    hid.dbcc_size = sizeof hid;
    hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    SendMessageW(noticeWindows().at(0), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, LPARAM(&hid));
    EXPECT_TRUE(waitFor([&] { return second->changes == 2; }));
    second.reset();
    EXPECT_TRUE(noticeWindows().empty());
}

} // namespace
#endif
