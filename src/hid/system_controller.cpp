/*
 * Gives the program real HID devices through hidapi and tells it when they come, go or change. An
 * enumeration stores a snapshot of the device list, and a check-out picks from that snapshot by
 * index, claims the path and opens it twice, so an enumeration has to come first. The device
 * object hands its claim back when it is destroyed. Platform notices, from udev on Linux and from
 * a hidden window on Windows, pass through noteChange(), and changedSinceLastNotice() then
 * compares a fresh signature of the nodes with the previous one.
 */
#include <QtGlobal>

#include "hid/controller_base.h"
#include "hid/device_change.h"
#include "hid/device_list.h"
#include "hid/hid.h"
#include "hid/report_descriptor.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#if __has_include(<hidapi.h>)
#include <hidapi.h>
#else
#include <hidapi/hidapi.h>
#endif

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

#include <dbt.h>
extern "C" {
#if __has_include(<hidsdi.h>)
#include <hidsdi.h>
#else
#include <ddk/hidsdi.h>
#endif
}
#endif

namespace hid
{

namespace
{

// udev sends several events per plug (interfaces, nodes); they settle well
// within this.
constexpr int kCoalesceMs = 250;

// The local static runs hid_init once, on the first call, even if several threads arrive together.
// A failure is remembered too, and every later device list is then empty.
bool hidLibraryReady()
{
    // hid_exit is never called: both windows' controllers share the
    // library's state until the process ends.
    static const bool ready = hid_init() == 0;
    return ready;
}

class SystemHidDevice final : public HidDevice
{
  public:
    // `reading` and `writing` are two handles on the same path (both null for
    // a device we may not write to): hidapi keeps one error string per
    // handle, so a read on the reader thread and a write on the GUI thread
    // must not share one.
    SystemHidDevice(DeviceInfo info, hid_device* reading, hid_device* writing,
                    std::shared_ptr<ClaimSet> claims)
        : HidDevice(std::move(info)), read_(reading), write_(writing), claims_(std::move(claims))
    {
        // Runs once, here; the values it finds are not written again, so the reader thread can use
        // them without a lock.
        loadCaps();
    }

    ~SystemHidDevice() override
    {
        // No read may still run on a handle being closed.
        stopReader();
        // Either handle may be null, as for a device that could only be listed and not opened.
        if (read_)
            hid_close(read_);
        if (write_)
            hid_close(write_);
        // Released last, so the path cannot be claimed again from this set while the handles above
        // are still open.
        claims_->release(info().path);
    }

    // The writing handle alone decides, because checkOutByIndex() passes either two open handles
    // or two nulls.
    bool isReadWrite() const override { return write_ != nullptr; }

    // Counts the report ID byte; -1 means that the capabilities could not be read.
    int outputReportLength() override { return outputLength_; }

    // An empty result means "unknown": on Linux when the descriptor could not be read or parsed,
    // elsewhere in every case.
    std::optional<bool> numberedReports() const override
    {
#ifdef Q_OS_LINUX
        if (descriptorRead_)
            return numberedReports_;
#endif
        return std::nullopt;
    }

    // The report starts with its ID byte. Only a write of the whole length counts as success; a
    // larger count is accepted too.
    bool writeReport(const uint8_t* report, std::size_t length) override
    {
        if (!write_ || !report || length == 0)
            return false;
        const int written = hid_write(write_, report, length);
        // The sign is tested first: -1 converted to std::size_t would be a huge number and pass
        // for a full write.
        return written >= 0 && std::size_t(written) >= length;
    }

  protected:
    // Returns the number of bytes with the ID byte first, 0 when the timeout passed without a
    // report, or a negative number on failure.
    int readReport(uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        // There must be room for the ID and at least one data byte, which also keeps capacity - 1
        // below from being zero.
        if (!read_ || capacity < 2)
            return -1;
#ifdef Q_OS_LINUX
        // hidraw gives unnumbered reports without an ID byte; put the 0 back
        // so the handler's data always starts after the ID.
        if (!numberedReports_) {
            // Reading one byte further in leaves room for the ID without moving the data: a report
            // of 64 bytes is returned as 65.
            const int n = hid_read_timeout(read_, buffer + 1, capacity - 1, timeoutMs);
            if (n <= 0)
                return n;
            buffer[0] = 0;
            return n + 1;
        }
#endif
        const int n = hid_read_timeout(read_, buffer, capacity, timeoutMs);
#ifdef Q_OS_WIN
        // hidapi drops the 0 ID that Windows puts before unnumbered reports,
        // which shows as a read one byte short of the input length.
        if (n > 0 && n == inputLength_ - 1 && std::size_t(n) < capacity) {
            // The two ranges overlap, hence memmove. With an input length of 65, a read of 64
            // bytes becomes 65 again. An unknown length of -1 never matches, since n would have to
            // be -2.
            std::memmove(buffer + 1, buffer, std::size_t(n));
            buffer[0] = 0;
            return n + 1;
        }
#endif
        return n;
    }

  private:
    // Each early return leaves the defaults in place: an output length of -1 and, on Linux,
    // reports taken as numbered so that readReport() passes them on as they come.
    void loadCaps()
    {
#if defined(Q_OS_LINUX)
        QFile file(hidrawDescriptorPath(info().path));
        if (!file.open(QIODevice::ReadOnly))
            return;
        // The kernel caps report descriptors at 4 KiB.
        const QByteArray bytes = file.read(4096);
        const auto layout = parseReportDescriptor(
            reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        if (!layout)
            return;
        // Set together with descriptorRead_, which tells a value that was really read from the
        // default.
        numberedReports_ = layout->usesReportIds;
        descriptorRead_ = true;
        outputLength_ = hid::outputReportLength(*layout);
#elif defined(Q_OS_WIN)
        // A handle without access rights is enough for the capabilities.
        const std::wstring path = info().path.toStdWString();
        HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (HidD_GetPreparsedData(handle, &preparsed)) {
            HIDP_CAPS caps;
            if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
                // Windows counts the ID byte in both lengths even for unnumbered reports, and
                // readReport() relies on that when it looks for a read one byte short.
                outputLength_ = int(caps.OutputReportByteLength);
                inputLength_ = int(caps.InputReportByteLength);
            }
            // The preparsed data is a buffer allocated by the call above and has to be freed
            // whether or not HidP_GetCaps succeeded.
            HidD_FreePreparsedData(preparsed);
        }
        CloseHandle(handle);
#endif
    }

    hid_device* read_;
    hid_device* write_;
    // Shared ownership, so a device can still release its claim after the controller that made it
    // is gone.
    std::shared_ptr<ClaimSet> claims_;
    int outputLength_ = -1;
#ifdef Q_OS_LINUX
    bool numberedReports_ = true;
    bool descriptorRead_ = false;
#endif
#ifdef Q_OS_WIN
    int inputLength_ = -1;
#endif
};

#ifdef Q_OS_WIN
const wchar_t kNoticeWindowClass[] = L"Tqrx4HidNoticeWindow";

// Windows' "add" and "remove": a HID interface came or went (the window is
// registered for them); DBT_DEVNODES_CHANGED alone says only that some device
// changed, as udev's "change" does.
bool hidInterfaceCameOrWent(WPARAM event, LPARAM data)
{
    // The event is checked before the pointer is used, because data points to a broadcast header
    // only for some events.
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    return header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

// Finds its controller through the window's user data, which holds the address of notify_. It is
// null before startNotices() stores it and after stopNotices() clears it, and notices in those
// spans are dropped.
LRESULT CALLBACK noticeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        const bool cameOrWent = hidInterfaceCameOrWent(wParam, lParam);
        // Other device events, such as a query whether a device may be removed, are granted with
        // TRUE and cause no notice.
        if (wParam != DBT_DEVNODES_CHANGED && !cameOrWent)
            return TRUE;
        auto* notify =
            reinterpret_cast<std::function<void(bool)>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (notify && *notify)
            (*notify)(cameOrWent);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
#endif

class SystemController final : public NoticeController
{
  public:
    explicit SystemController(QObject* parent)
        : NoticeController(kCoalesceMs, parent), claims_(std::make_shared<ClaimSet>())
    {
        startNotices();
    }

    // The notice callbacks capture this object, so they are cut off while its members still exist.
    ~SystemController() override { stopNotices(); }

    // The snapshot is stored before the first callback, so a callback may check out the index it
    // was just given. The loop walks a separate copy, so a nested enumeration cannot disturb it.
    // With a null callback the call only refreshes the snapshot.
    void enumerate(const EnumerateCallback& callback) override
    {
        const std::vector<DeviceInfo> list = listDevices();
        latest_ = list;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!callback || !callback(list[i], int(i)))
                break;
    }

    // The index refers to the latest enumerate() call. Null means an index out of range, a path
    // whose claim was refused or, on Linux, a node that has gone. A node that exists but cannot be
    // opened still gives a device, one with isReadWrite() false.
    std::unique_ptr<HidDevice> checkOutByIndex(int index) override
    {
        if (index < 0 || std::size_t(index) >= latest_.size())
            return nullptr;
        const DeviceInfo& info = latest_[std::size_t(index)];
        if (!claims_->claim(info.path))
            return nullptr;
        const QByteArray path = info.path.toUtf8();
        hid_device* writing = hid_open_path(path.constData());
        // Both handles or none: if the second open fails, the first is closed and the device
        // counts as not writable.
        hid_device* reading = writing ? hid_open_path(path.constData()) : nullptr;
        if (!reading && writing) {
            hid_close(writing);
            writing = nullptr;
        }
#ifdef Q_OS_LINUX
        // A node that vanished since the enumeration is gone, not read-only.
        if (!writing && ::access(path.constData(), F_OK) != 0) {
            // No device object will exist to release this claim, so it is given back here;
            // otherwise the path would stay claimed.
            claims_->release(info.path);
            return nullptr;
        }
#endif
        return std::make_unique<SystemHidDevice>(info, reading, writing, claims_);
    }

  protected:
    bool changedSinceLastNotice() override
    {
        std::vector<NodeState> nodes;
        for (const DeviceInfo& info : listDevices()) {
            NodeState n{info.path};
#ifdef Q_OS_LINUX
            // Permissions can change while the path stays the same, so access is recorded beside
            // it.
            n.readWrite = ::access(info.path.toUtf8().constData(), R_OK | W_OK) == 0;
#endif
            nodes.push_back(std::move(n));
        }
        QStringList signature = nodeSignature(nodes);
        // A device that left and came back at the same path gives an equal signature, so the flag
        // is handed over as well.
        const bool changed = devicesChanged(lastSignature_, signature, addedOrRemoved_);
        // The signature and the flag are renewed whether or not anything changed, so the next call
        // compares with the state seen now.
        lastSignature_ = std::move(signature);
        addedOrRemoved_ = false;
        return changed;
    }

  private:
    std::vector<DeviceInfo> listDevices() const
    {
        std::vector<DeviceInfo> list;
        if (!hidLibraryReady())
            return list;
        // Zero for both IDs matches every vendor and product. The result may be null, which
        // hid_free_enumeration accepts.
        hid_device_info* all = hid_enumerate(0, 0);
        list = listOncePerPath(all);
        hid_free_enumeration(all);
        return list;
    }

    // A failure in here leaves the controller without notices; enumeration and check-out do not
    // depend on them.
    void startNotices()
    {
#if defined(Q_OS_LINUX)
        udev_ = udev_new();
        if (!udev_)
            return;
        // The "udev" source delivers events after the udev rules have run, so the node's
        // permissions are already set when they are checked. The "kernel" source would be too
        // early.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            stopNotices();
            return;
        }
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // The socket is non-blocking; take what is there, a burst at most.
            for (int i = 0; i < 256; ++i) {
                udev_device* device = udev_monitor_receive_device(monitor_);
                if (!device)
                    break;
                const char* action = udev_device_get_action(device);
                // The action can be null. Other actions, such as "change", leave the flag alone
                // but still lead to the notice below.
                if (action &&
                    (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                    addedOrRemoved_ = true;
                udev_device_unref(device);
            }
            // One call per activation, however many events were read. Events beyond the 256 keep
            // the socket readable, so the notifier fires again.
            noteChange();
        });
#elif defined(Q_OS_WIN)
        notify_ = [this](bool cameOrWent) {
            // The flag is only ever raised here, so a later plain change in the same burst cannot
            // hide an arrival; changedSinceLastNotice() lowers it.
            addedOrRemoved_ = addedOrRemoved_ || cameOrWent;
            noteChange();
        };
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = noticeWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kNoticeWindowClass;
        RegisterClassW(&windowClass); // fails harmlessly when already registered
        // A hidden top-level window: message-only windows get no broadcasts.
        window_ = CreateWindowExW(0, kNoticeWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
        if (!window_)
            return;
        // The window keeps the address of a member, so that address must be cleared before this
        // object goes away.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&notify_));
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        registration_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
#endif
    }

    // Copes with a partial start and with repeated calls, since each handle is tested and then set
    // to null. startNotices() depends on this when the monitor cannot be set up.
    void stopNotices()
    {
#if defined(Q_OS_LINUX)
        // The notifier watches the monitor's socket, so it goes before the monitor that owns the
        // socket.
        delete notifier_;
        notifier_ = nullptr;
        if (monitor_)
            udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        if (udev_)
            udev_unref(udev_);
        udev_ = nullptr;
#elif defined(Q_OS_WIN)
        if (registration_)
            UnregisterDeviceNotification(registration_);
        registration_ = nullptr;
        if (window_) {
            // Cleared first because DestroyWindow still sends messages to the window procedure.
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
            window_ = nullptr;
        }
#endif
    }

    std::shared_ptr<ClaimSet> claims_;
    // The list of the last enumerate(), in the order that check-out indexes refer to.
    std::vector<DeviceInfo> latest_;
#if defined(Q_OS_LINUX)
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
#elif defined(Q_OS_WIN)
    std::function<void(bool cameOrWent)> notify_;
    HWND window_ = nullptr;
    HDEVNOTIFY registration_ = nullptr;
#endif
    // Empty at first, so the first notice is compared with an empty signature.
    QStringList lastSignature_;
    bool addedOrRemoved_ = false; // an "add" or "remove" in the burst
};

} // namespace

std::unique_ptr<HidController> createSystemController(QObject* parent)
{
    return std::make_unique<SystemController>(parent);
}

} // namespace hid
