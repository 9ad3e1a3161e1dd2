/*
 * Covers the way from a raw hidapi enumeration to the device list, its texts and the objects
 * claimed from it. Recorded nodes are linked into a hidapi list and reduced to one entry per path;
 * the other tests plug devices into a simulated bus and work through a controller on it. Carrying
 * over matches the objects held against a fresh listing, which decides which of them survive.
 * Change signals and reader results arrive while events are served, so the tests wait for them
 * with waitFor or a short event loop.
 */
#include "hid/device_list.h"
#include "hid/device_listing.h"
#include "hid/sim_bus.h"
#include "support/wait.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#if __has_include(<hidapi.h>)
#include <hidapi.h>
#else
#include <hidapi/hidapi.h>
#endif

#include <memory>
#include <string>
#include <vector>

namespace
{

using testing_support::waitFor;

// One node of a recorded enumeration, as hidapi 0.13.1 gives it on hidraw.
struct Recorded {
    const char* path;
    unsigned short vid;
    unsigned short pid;
    const wchar_t* product; // null: the device has none
    unsigned short usagePage;
    unsigned short usage;
    int interfaceNumber;
};

// Links the nodes as the library does; `storage` keeps them alive.
const hid_device_info* chain(const std::vector<Recorded>& recorded,
                             std::vector<hid_device_info>& storage,
                             std::vector<std::wstring>& strings)
{
    // Sized once, before any address is taken: the next pointers point into this vector, and
    // growing it later would leave them dangling.
    storage.assign(recorded.size(), hid_device_info{});
    // The product pointers lead into these strings. A short wstring may keep its characters inside
    // the object itself, so a reallocation would move them and invalidate the pointers already
    // stored; reserving for every node rules that out.
    strings.reserve(recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        hid_device_info& d = storage[i];
        const Recorded& r = recorded[i];
        // The library's field is a plain char*, while these are string literals: nothing may write
        // through it.
        d.path = const_cast<char*>(r.path);
        d.vendor_id = r.vid;
        d.product_id = r.pid;
        if (r.product) {
            strings.emplace_back(r.product);
            d.product_string = strings.back().data();
        }
        d.usage_page = r.usagePage;
        d.usage = r.usage;
        d.interface_number = r.interfaceNumber;
        d.bus_type = HID_API_BUS_USB;
        d.next = i + 1 < recorded.size() ? &storage[i + 1] : nullptr;
    }
    // An empty recording gives a null list, which is also how hidapi reports that it found
    // nothing.
    return storage.empty() ? nullptr : storage.data();
}

TEST(DeviceList, OneEntryPerPathFromTheLibrarysList)
{
    struct Case {
        const char* name;
        std::vector<Recorded> recorded;
        std::vector<std::string> paths;
        QStringList texts;
    };
    // Entries keep the order in which their paths first appear. The keyboard's four nodes shrink
    // to two entries with equal texts, since the path and not the name tells them apart. In the
    // case with the late repeat, /dev/hidraw2 comes back with an empty product, and the text stays
    // "USB bootloader". A missing product string falls back to the IDs as four upper-case hex
    // digits, so 0x00AB reads 00AB.
    const Case cases[] = {
        {"meter with two top-level collections",
         {{"/dev/hidraw3", 0x04D8, 0x0042, L"TQ-KVAR", 0xFF00, 0x01, 0},
          {"/dev/hidraw3", 0x04D8, 0x0042, L"TQ-KVAR", 0x0001, 0x06, 0}},
         {"/dev/hidraw3"},
         {"TQ-KVAR"}},
        {"keyboard with two interfaces, its second one with three collections",
         {{"/dev/hidraw0", 0x046D, 0xC31C, L"USB Keyboard", 0x0001, 0x06, 0},
          {"/dev/hidraw1", 0x046D, 0xC31C, L"USB Keyboard", 0x000C, 0x01, 1},
          {"/dev/hidraw1", 0x046D, 0xC31C, L"USB Keyboard", 0x0001, 0x80, 1},
          {"/dev/hidraw1", 0x046D, 0xC31C, L"USB Keyboard", 0xFF00, 0x01, 1}},
         {"/dev/hidraw0", "/dev/hidraw1"},
         {"USB Keyboard", "USB Keyboard"}},
        {"device without a product string, listed twice",
         {{"/dev/hidraw5", 0x1234, 0x00AB, nullptr, 0xFF00, 0x01, 0},
          {"/dev/hidraw5", 0x1234, 0x00AB, nullptr, 0xFF01, 0x02, 0}},
         {"/dev/hidraw5"},
         {"Device VID=1234 PID=00AB"}},
        {"the first entry of a path decides, wherever the repeat comes",
         {{"/dev/hidraw2", 0x1209, 0x0002, L"USB bootloader", 0xFF00, 0x01, 0},
          {"/dev/hidraw3", 0x04D8, 0x0042, L"TQ-KVAR", 0xFF00, 0x01, 0},
          {"/dev/hidraw2", 0x1209, 0x0002, L"", 0x0001, 0x02, 0}},
         {"/dev/hidraw2", "/dev/hidraw3"},
         {"USB bootloader", "TQ-KVAR"}},
        {"nothing plugged", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both must outlive the call below, because the linked nodes hold pointers into them.
        std::vector<hid_device_info> storage;
        std::vector<std::wstring> strings;
        const std::vector<hid::DeviceInfo> list =
            hid::listOncePerPath(chain(c.recorded, storage, strings));
        std::vector<std::string> paths;
        QStringList texts;
        for (const hid::DeviceInfo& info : list) {
            paths.push_back(info.path.toStdString());
            texts << hid::entryText(info);
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(texts, c.texts);
    }
}

hid::SimDeviceDesc device(const QString& product, bool readWrite = true)
{
    // Report length and report numbering stay at their defaults, which the description test
    // expects to read as 65 bytes and numbered.
    hid::SimDeviceDesc d;
    d.product = product;
    d.vendorId = 0x1234;
    d.productId = 0x0001;
    d.readWrite = readWrite;
    return d;
}

// A device that stays keeps its object; one that left, and one listed again
// but without write access, are released first, so their paths can be
// claimed afresh.
TEST(DeviceList, CarryOverKeepsWhatStaysAndReleasesTheRest)
{
    hid::SimBus bus;
    auto controller = hid::createSimController(bus);
    const int stays = bus.plug(device("Stays"), nullptr);
    const int leaves = bus.plug(device("Leaves"), nullptr);
    bus.plug(device("Read-only", false), nullptr);

    std::vector<std::unique_ptr<hid::HidDevice>> objects;
    for (const hid::Listed& l : hid::enumerateAll(*controller))
        objects.push_back(controller->checkOutByIndex(l.index));
    ASSERT_EQ(objects.size(), 3u);
    // A plain pointer, so that identity can still be compared after ownership has moved out of the
    // vector.
    hid::HidDevice* kept = objects[0].get();
    std::vector<int> seen;
    kept->setDataEvent([&seen](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t) {
        seen.push_back(data[0]);
    });
    // Reports in flight while the devices change.
    for (uint8_t i = 0; i < 5; ++i) {
        // The first byte is the report ID. The handler gets the data after it, so data[0] is i.
        const uint8_t report[2] = {1, i};
        bus.pushInput(stays, report, sizeof report);
    }

    // From here the bus lists Stays, Read-only, Arrives: the device that left closes its gap and
    // the new one comes last. The indexes checked below follow this order, not that of the old
    // objects.
    bus.unplug(leaves);
    bus.plug(device("Arrives"), nullptr);
    const std::vector<hid::Listed> listed = hid::enumerateAll(*controller);
    QStringList released;
    std::vector<std::unique_ptr<hid::HidDevice>> next =
        hid::carryOver(objects, listed, [&](hid::HidDevice& d) { released << d.info().product; });

    // The result has one slot per listed device, in listing order; a null slot tells the caller to
    // claim that device itself.
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0].get(), kept);
    EXPECT_TRUE(kept->hasDataEvent());
    EXPECT_EQ(next[1], nullptr) << "read-only: claimed afresh";
    EXPECT_EQ(next[2], nullptr) << "new";
    EXPECT_EQ(released, QStringList({"Leaves", "Read-only"}));
    // Each old object has been either moved into the result or released, so none still holds a
    // claim.
    EXPECT_TRUE(objects.empty());
    // A second claim on a device already held gives null, so success here shows that the old
    // read-only object was really let go.
    EXPECT_NE(controller->checkOutByIndex(listed[1].index), nullptr);
    EXPECT_NE(controller->checkOutByIndex(listed[2].index), nullptr);

    // The reports pushed before the change still arrive complete and in order, so the kept object
    // loses nothing by being carried over.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, std::vector<int>({0, 1, 2, 3, 4}));
}

// A device whose reader found it gone is not carried over even when a new
// device shows up at its path (hidraw reuses node numbers).
TEST(DeviceList, ObjectWhoseDeviceIsGoneIsNotCarriedOver)
{
    hid::SimBus bus;
    auto controller = hid::createSimController(bus);
    const int h = bus.plug(device("Meter"), nullptr);
    std::vector<std::unique_ptr<hid::HidDevice>> objects;
    // Taken while the device is plugged and used again after the unplug, to play the part of a new
    // device with the same path.
    const std::vector<hid::Listed> listed = hid::enumerateAll(*controller);
    objects.push_back(controller->checkOutByIndex(0));
    // The handler ignores its data; it is set so that a reader runs and can notice the unplug.
    objects[0]->setDataEvent([](hid::HidDevice&, uint8_t, const uint8_t*, uint16_t) {});
    EXPECT_TRUE(hid::usable(objects[0].get()));
    bus.unplug(h);
    // The reader finds out on its own thread, so the flag does not flip at once with unplug().
    ASSERT_TRUE(waitFor([&] { return objects[0]->gone(); }));
    EXPECT_FALSE(hid::usable(objects[0].get()));
    // The same listing again stands for a new device at the same path.
    const auto next = hid::carryOver(objects, listed, nullptr);
    // A matching path is not enough: the object must also still be usable. The call also shows
    // that the release callback may be null.
    EXPECT_EQ(next[0], nullptr);
}

// Device notices that leave the set of devices as it was raise no change;
// a changed access right does.
TEST(DeviceList, OnlyAChangedSetOfDevicesRaisesAChange)
{
    hid::SimBus bus;
    auto controller = hid::createSimController(bus);
    int changes = 0;
    QObject::connect(controller.get(), &hid::HidController::deviceChange, [&] { ++changes; });
    // A new controller raises one change by itself. It is awaited before anything is plugged, so
    // that it cannot merge with the change the plug causes.
    ASSERT_TRUE(waitFor([&] { return changes == 1; }));
    const int h = bus.plug(device("Meter"), nullptr);
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));

    // That no signal comes can only be shown by waiting. The event loop runs meanwhile, so a late
    // signal would be delivered and counted.
    auto settle = [] {
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
    };
    bus.notifyChange();
    bus.notifyChange();
    settle();
    EXPECT_EQ(changes, 2);

    // The device stays at the same path, yet losing and regaining write access each count as a
    // change, because a device without access is handled differently.
    bus.setReadWrite(h, false);
    ASSERT_TRUE(waitFor([&] { return changes == 3; }));
    bus.setReadWrite(h, true);
    ASSERT_TRUE(waitFor([&] { return changes == 4; }));
    bus.unplug(h);
    ASSERT_TRUE(waitFor([&] { return changes == 5; }));
    settle();
    EXPECT_EQ(changes, 5);
}

TEST(DeviceList, DescribesEveryDeviceOnALine)
{
    hid::SimBus bus;
    auto controller = hid::createSimController(bus);
    // The IDs are printed as four lower-case hex digits here, unlike the upper-case ones in the
    // fallback name for a device without a product string.
    hid::SimDeviceDesc meter = device("TQ-KVAR");
    meter.vendorId = 0x1209;
    meter.productId = 0x0001;
    hid::SimDeviceDesc nameless = device("", false);
    nameless.vendorId = 0x04D8;
    nameless.productId = 0xABCD;
    nameless.outputReportLength = 9;
    nameless.numberedReports = false;
    bus.plug(meter, nullptr);
    bus.plug(nameless, nullptr);

    const QStringList lines = hid::describeDevices(*controller);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("\"TQ-KVAR\"  1209:0001  sim:1  read-write: yes  "
                                       "output report: 65 bytes  numbered reports: yes"));
    EXPECT_EQ(lines[1], QStringLiteral("(no product string)  04d8:abcd  sim:2  read-write: no  "
                                       "output report: 9 bytes  numbered reports: no"));
    // Listing claims nothing for good.
    EXPECT_EQ(hid::describeDevices(*controller), lines);
}

// --list-devices tells what to do: how to mend a meter without access, and
// what to check when no meter is listed at all.
TEST(DeviceList, ReportSaysWhatToCheckWithoutAUsableMeter)
{
    struct Case {
        const char* name;
        std::vector<hid::SimDeviceDesc> devices;
        bool checks;          // the no-meter checks follow
        QString accessHintOf; // path of a meter without access, hinted on the next line
    };
    // Neither a keyboard nor the bootloader counts as a meter, so both still lead to the checks. A
    // meter without access does count: it gets the hint in place of the checks.
    const Case cases[] = {
        {"nothing plugged", {}, true, {}},
        {"a keyboard only", {device("USB Keyboard")}, true, {}},
        {"the bootloader only", {device("USB bootloader")}, true, {}},
        {"the meter", {device("USB Keyboard"), device("TQ-KVAR")}, false, {}},
        {"the meter listed first", {device("TQ-KVAR"), device("USB Keyboard")}, false, {}},
        {"the meter without access", {device("TQ-KVAR", false)}, false, QStringLiteral("sim:1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus for each case starts its handles again at 1, which is why the path in the
        // last case is sim:1.
        hid::SimBus bus;
        auto controller = hid::createSimController(bus);
        for (const hid::SimDeviceDesc& d : c.devices)
            bus.plug(d, nullptr);
        const QStringList lines = hid::deviceReport(*controller);
        const QString text = lines.join(QLatin1Char('\n'));
        QStringList expected = hid::describeDevices(*controller);
        if (c.devices.empty())
            expected << QStringLiteral("No HID devices found.");
        // Appending at the end matches "on the next line" because the case with a hint has a
        // single device; with more devices the hint would have to go in after its own line.
        if (!c.accessHintOf.isEmpty())
            expected << QStringLiteral("  ") + hid::noAccessHint(c.accessHintOf);
        if (c.checks)
            expected << hid::noMeterChecks();
        EXPECT_EQ(lines, expected) << text.toStdString();
    }
    // The checks name what a user can look at.
    const QString checks = hid::noMeterChecks().join(QLatin1Char('\n'));
#ifdef Q_OS_LINUX
    // The texts differ by platform, so each branch looks for the words that help there and not for
    // whole sentences.
    for (const char* word : {"cable", "power", "lsusb", "udev rule", "re-plug", "--list-devices"})
        EXPECT_TRUE(checks.contains(QLatin1String(word))) << word;
    EXPECT_TRUE(
        hid::noAccessHint(QStringLiteral("/dev/hidraw3")).contains(QStringLiteral("/dev/hidraw3")));
    EXPECT_TRUE(hid::noAccessBrief(QStringLiteral("/dev/hidraw3"))
                    .contains(QStringLiteral("/dev/hidraw3")));
#else
    // Windows has no udev rule and no lsusb; a meter without access is one
    // another program holds.
    for (const char* word : {"cable", "power", "Device Manager", "--list-devices"})
        EXPECT_TRUE(checks.contains(QLatin1String(word))) << word;
    EXPECT_TRUE(hid::noAccessHint(QStringLiteral("\\\\?\\hid#vid_04d8"))
                    .contains(QLatin1String("other programs")));
    EXPECT_TRUE(hid::noAccessBrief(QStringLiteral("\\\\?\\hid#vid_04d8"))
                    .contains(QLatin1String("in use")));
#endif
}

} // namespace
