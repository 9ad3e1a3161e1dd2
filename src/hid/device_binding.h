#pragma once

#include "hid/hid.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace hid
{

// The rescan the main window, the update window and the recorder run on every
// device change: the controller's devices listed afresh, objects carried over
// for devices still plugged, and one device of a product bound among them.
class DeviceBinding
{
  public:
    struct Rules {
        QString product;               // the devices to bind, by product string
        bool claimEveryDevice = false; // else only devices of `product` are claimed
        // A device carried over unbound has a queue of old reports: bound
        // later, it is opened afresh.
        bool reopenWhenBound = false;
    };
    explicit DeviceBinding(Rules rules);
    ~DeviceBinding();
    DeviceBinding(const DeviceBinding&) = delete;
    DeviceBinding& operator=(const DeviceBinding&) = delete;

    struct Result {
        std::vector<DeviceInfo> listed; // every device, in list order
        int matching = 0;               // devices of the product
        HidDevice* device = nullptr;    // the bound one; null when none is listed
        bool stayed = false;            // the same object was bound before
    };
    // The bound device stays bound while it is plugged and usable; else the
    // last usable device of the product in list order, else the last one.
    // Other devices of the product get no reports. `releasing` is told of
    // every object released, before it goes; after an exception nothing
    // bound or listed points at a released object.
    Result rescan(HidController& controller, const std::function<void(HidDevice&)>& releasing = {});

    HidDevice* device() const { return bound_; }
    // One object per listed device; null where none was claimed.
    const std::vector<std::unique_ptr<HidDevice>>& objects() const { return objects_; }
    // Releases every object (handlers first, so no report arrives from one).
    void release();

  private:
    Result bind(HidController& controller, const std::function<void(HidDevice&)>& releasing);

    Rules rules_;
    std::vector<std::unique_ptr<HidDevice>> objects_;
    HidDevice* bound_ = nullptr;
};

} // namespace hid
