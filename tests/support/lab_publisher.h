#pragma once

#include "core/publish/publisher.h"

#include <QString>
#include <QTemporaryDir>

namespace testing_support
{

// A bench of the tests' lab: prefix "lab", its spool in DIR/spool, quick
// retries, lines kept until collected. The caller sets the broker login.
inline core::Publisher::Config labPublisherConfig(const QTemporaryDir& dir, const QString& bench)
{
    core::Publisher::Config c;
    c.prefix = QStringLiteral("lab");
    c.bench = bench;
    c.spoolPath = dir.filePath(QStringLiteral("spool/%1.spool").arg(bench));
    c.firstRetryMs = 50;
    c.lastRetryMs = 400;
    c.keepUntilCollected = true;
    return c;
}

} // namespace testing_support
