#include "core/publish/broker_address.h"

#include <QUrl>

namespace core
{

QString BrokerAddress::text() const
{
    const QString host6 =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), host6, QString::number(port));
}

std::optional<BrokerAddress> parseBrokerAddress(const QString& text, QString* error)
{
    // One arg() call fills both places, so a "%2" typed in the address stays as it is.
    auto fail = [&](const QString& why) -> std::optional<BrokerAddress> {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("not an address"));
    BrokerAddress a;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mqtts"))
        a.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return fail(QStringLiteral("needs mqtt:// or mqtts://"));
    // A user name or password in the address would stand on command lines
    // and in the options file in the clear: they come from a file instead.
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral(
            "no user name or password in the address; name a credentials file in the options"));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return fail(QStringLiteral("only a host and a port"));
    a.host = url.host();
    if (a.host.isEmpty())
        return fail(QStringLiteral("no host"));
    // The default port depends on tls, so the scheme must be read first.
    a.port = url.port(a.tls ? 8883 : 1883);
    if (a.port <= 0 || a.port > 65535)
        return fail(QStringLiteral("no such port"));
    return a;
}

} // namespace core
