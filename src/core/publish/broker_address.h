#pragma once

#include <QString>

#include <optional>

namespace core
{

// Where the broker listens: "mqtt://host[:port]" (1883 by default) or
// "mqtts://host[:port]" (TLS, 8883 by default).
struct BrokerAddress {
    bool tls = false;
    QString host;
    int port = 0;

    QString text() const;
};

// Nullopt with `error` set when `text` is no such address.
[[nodiscard]] std::optional<BrokerAddress> parseBrokerAddress(const QString& text,
                                                              QString* error = nullptr);

} // namespace core
