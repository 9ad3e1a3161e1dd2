/*
 * Turns hidapi's linked list into entries with unique paths, collects a controller's enumeration,
 * and moves device objects from one listing to the next. Objects are matched to entries by path,
 * and those that find no place are released.
 */
#include "hid/device_list.h"

#include <QSet>

#if __has_include(<hidapi.h>)
#include <hidapi.h>
#else
#include <hidapi/hidapi.h>
#endif

namespace hid
{

std::vector<DeviceInfo> listOncePerPath(const hid_device_info* list)
{
    std::vector<DeviceInfo> out;
    QSet<QString> seen;
    for (const hid_device_info* d = list; d; d = d->next) {
        DeviceInfo info;
        info.path = QString::fromUtf8(d->path ? d->path : "");
        // Entries without a path count as the same path, so only the first of them is kept.
        if (seen.contains(info.path))
            continue;
        seen.insert(info.path);
        if (d->product_string)
            info.product = QString::fromWCharArray(d->product_string);
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        out.push_back(info);
    }
    return out;
}

QString entryText(const DeviceInfo& info)
{
    if (!info.product.isEmpty())
        return info.product;
    return QString::asprintf("Device VID=%04X PID=%04X", unsigned(info.vendorId),
                             unsigned(info.productId));
}

std::vector<Listed> enumerateAll(HidController& controller)
{
    std::vector<Listed> out;
    controller.enumerate([&out](const DeviceInfo& info, int index) {
        out.push_back({info, index});
        return true;
    });
    return out;
}

bool usable(const HidDevice* device)
{
    // Null is tested first, so callers may pass an unclaimed slot as it is.
    return device && device->isReadWrite() && !device->gone();
}

std::vector<std::unique_ptr<HidDevice>> carryOver(std::vector<std::unique_ptr<HidDevice>>& previous,
                                                  const std::vector<Listed>& listed,
                                                  const std::function<void(HidDevice&)>& releasing)
{
    std::vector<std::unique_ptr<HidDevice>> next(listed.size());
    for (auto& object : previous) {
        if (!object)
            continue;
        // An unusable object skips the search and is released below even if its path is still
        // listed, which lets the caller open it afresh.
        if (usable(object.get())) {
            for (std::size_t i = 0; i < listed.size(); ++i) {
                // A slot already filled is passed over, so no object is overwritten.
                if (!next[i] && listed[i].info.path == object->info().path) {
                    next[i] = std::move(object);
                    break;
                }
            }
        }
        // Still set only if the move above did not take it.
        if (object) {
            // Told before the reset, while the reference is still valid.
            if (releasing)
                releasing(*object);
            object.reset();
        }
    }
    // Only null pointers are left by now; the caller gets an empty vector to refill.
    previous.clear();
    return next;
}

} // namespace hid
