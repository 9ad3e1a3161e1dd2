#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Whether a burst of device notices changed anything a rescan would see.
namespace hid
{

// One listed device node as a notice burst finds it.
struct NodeState {
    QString path;
    bool readWrite = false; // the program may open it for reading and writing
};

// The listing as compared between bursts: each path with its access, sorted.
QStringList nodeSignature(const std::vector<NodeState>& nodes);

// Only a changed set of devices makes a rescan: "change" events (udevadm
// trigger, as a package install runs) would otherwise make both windows
// rebuild everything for nothing. Access counts too, so access granted after
// an install is picked up without a re-plug; and a device removed and
// another added at the same path within one burst (`addedOrRemoved`) is a
// change although the listing looks the same.
bool devicesChanged(const QStringList& before, const QStringList& now, bool addedOrRemoved);

} // namespace hid
