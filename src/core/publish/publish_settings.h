#pragma once

#include "core/publish/broker_address.h"

#include <QString>

#include <optional>

namespace core
{

class IniSnapshot;

// Publishing and collecting as the options file sets them (keys of their
// own in the section "Options"; the command line's --publish and --bench
// override the broker and the bench).
struct PublishSettings {
    QString broker;           // "MqttBroker": mqtt:// or mqtts:// address; empty: off
    QString prefix;           // "MqttPrefix": first level of every topic
    QString bench;            // "MqttBench": second level; empty: the host name
    bool everyReport = false; // "MqttEveryReport": every report, not only recorded lines
    bool keepUntilCollected =
        false;                  // "MqttKeepUntilCollected": spooled until the collector has them
    qint64 spoolBytes = 0;      // "MqttSpoolMB": bound of the spool on disk
    QString spoolFolder;        // "MqttSpoolFolder"; empty: beside the options file
    QString credentialsFile;    // "MqttCredentials": user name and password, one a line
    QString caFile;             // "MqttCaFile": certificates the broker's must chain to
    bool skipHostCheck = false; // "MqttTlsSkipHostCheck": certificate for another name accepted

    static constexpr const char* kDefaultPrefix = "tqrx4";
    static constexpr int kDefaultSpoolMB = 64;
};

PublishSettings readPublishSettings(const IniSnapshot& ini);

// The host name, which names a bench by default.
QString defaultBenchName();

// A bench or prefix as one topic level: no "/", "+", "#" or NUL.
bool validTopicLevel(const QString& level);

struct Credentials {
    QString user;
    QString password;
};
// Reads a credentials file: the user name on the first line, the password
// on the second. Refused (false, `error` set) when the file cannot be read
// or when users other than its owner may read it.
[[nodiscard]] bool readCredentials(const QString& path, Credentials& out, QString* error);

// Everything a publisher or collector needs from the settings, checked.
struct BrokerLogin {
    BrokerAddress address;
    std::optional<Credentials> credentials;
    QString caFile;
    bool skipHostCheck = false;
};
[[nodiscard]] std::optional<BrokerLogin> brokerLogin(const QString& url, const PublishSettings& s,
                                                     QString* error);

} // namespace core
