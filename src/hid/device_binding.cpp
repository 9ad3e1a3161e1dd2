/*
 * Keeps one object slot per listed device and picks which device of a product is the bound one.
 * Each rescan lists the devices, carries usable objects over, claims the rest as the rules say,
 * and then chooses. bound_ is a bare pointer into objects_, so it is cleared or set anew whenever
 * the object behind it goes.
 */
#include "hid/device_binding.h"

#include "hid/device_list.h"

#include "core/log/log.h"

namespace hid
{

DeviceBinding::DeviceBinding(Rules rules) : rules_(std::move(rules)) {}

DeviceBinding::~DeviceBinding()
{
    release();
}

void DeviceBinding::release()
{
    if (bound_)
        qCInfo(core::lcHid, "%s at %s let go", qUtf8Printable(rules_.product),
               core::logPath(bound_->info().path).constData());
    bound_ = nullptr;
    // All handlers are removed before the first object is destroyed, so no report arrives while
    // the others are going.
    for (auto& object : objects_)
        if (object && object->hasDataEvent())
            object->setDataEvent(nullptr);
    objects_.clear();
}

DeviceBinding::Result DeviceBinding::rescan(HidController& controller,
                                            const std::function<void(HidDevice&)>& releasing)
{
    try {
        return bind(controller, releasing);
    } catch (...) {
        // Whatever the steps before left, nothing may point at a released object.
        bool kept = false;
        // Compares addresses only, since bound_ may already dangle here: an object carried over
        // but not yet back in objects_ is destroyed when bind throws.
        for (const auto& object : objects_)
            kept = kept || (bound_ && object.get() == bound_);
        if (!kept)
            bound_ = nullptr;
        throw;
    }
}

DeviceBinding::Result DeviceBinding::bind(HidController& controller,
                                          const std::function<void(HidDevice&)>& releasing)
{
    Result result;
    const std::vector<Listed> listed = enumerateAll(controller);
    // This empties objects_; the loop below refills it in list order, so objects_[i] belongs to
    // listed[i].
    std::vector<std::unique_ptr<HidDevice>> carried =
        carryOver(objects_, listed, [&](HidDevice& device) {
            if (&device == bound_) {
                qCInfo(core::lcHid, "%s at %s gone", qUtf8Printable(rules_.product),
                       core::logPath(device.info().path).constData());
                // Cleared while the device still exists, before `releasing` hears of it and the
                // object goes.
                bound_ = nullptr;
            }
            if (releasing)
                releasing(device);
        });
    std::vector<bool> wasCarried(listed.size());
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const bool ofProduct = entryText(listed[i].info) == rules_.product;
        // Noted before the claim below fills the slot, to tell old objects from freshly opened
        // ones.
        wasCarried[i] = carried[i] != nullptr;
        if (!carried[i] && (ofProduct || rules_.claimEveryDevice))
            carried[i] = controller.checkOutByIndex(listed[i].index);
        // Null slots are pushed too, or the indexes would no longer match the listing.
        objects_.push_back(std::move(carried[i]));
        result.listed.push_back(listed[i].info);
        if (ofProduct)
            named.push_back(i);
    }
    result.matching = int(named.size());
    // Devices of other products stay in objects_; only the binding ends.
    if (named.empty()) {
        bound_ = nullptr;
        return result;
    }

    auto object = [this](std::size_t i) { return objects_[i].get(); };
    std::size_t chosen = 0;
    for (std::size_t i : named)
        if (bound_ && object(i) == bound_) {
            chosen = i;
            result.stayed = true;
        }
    if (!result.stayed) {
        bool found = false;
        // No break, so the last usable one wins: with usable devices at 1 and 3, 3 is chosen.
        for (std::size_t i : named)
            if (usable(object(i))) {
                chosen = i;
                found = true;
            }
        // This slot may be null if the claim failed.
        if (!found)
            chosen = named.back();
    }
    // Only one device of the product feeds its reports on.
    for (std::size_t i : named)
        if (i != chosen && object(i) && object(i)->hasDataEvent())
            object(i)->setDataEvent(nullptr);
    if (!result.stayed) {
        bound_ = nullptr;
        if (rules_.reopenWhenBound && wasCarried[chosen]) {
            // The old object must go first, because a path can be claimed by only one object at a
            // time.
            objects_[chosen].reset();
            objects_[chosen] = controller.checkOutByIndex(listed[chosen].index);
        }
    }
    // Can be null although devices of the product are listed, so callers must check `device` and
    // not just `matching`.
    bound_ = object(chosen);
    result.device = bound_;
    if (!result.stayed)
        qCInfo(core::lcHid, "%s bound at %s (%s; %d of its kind listed)",
               qUtf8Printable(rules_.product), core::logPath(listed[chosen].info.path).constData(),
               !bound_          ? "not claimed"
               : usable(bound_) ? "read-write"
                                : "without read-write access",
               result.matching);
    return result;
}

} // namespace hid
