/*
 * Turns a device listing into comparable text and decides whether two listings differ.
 */
#include "hid/device_change.h"

namespace hid
{

QStringList nodeSignature(const std::vector<NodeState>& nodes)
{
    QStringList signature;
    signature.reserve(qsizetype(nodes.size()));
    for (const NodeState& n : nodes)
        signature.append(n.readWrite ? n.path + QLatin1String(" rw") : n.path);
    // Sorted, so the same devices listed in another order are no change.
    signature.sort();
    return signature;
}

bool devicesChanged(const QStringList& before, const QStringList& now, bool addedOrRemoved)
{
    return addedOrRemoved || before != now;
}

} // namespace hid
