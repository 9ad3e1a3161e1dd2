/*
 * Turns the options file and the credentials file into what a connection needs.
 * readPublishSettings() takes the keys with defaults for missing ones and checks only the spool
 * size; brokerLogin() then parses the address and reads the credentials file that the settings
 * name. The CA file is only passed on, so a missing one first shows when newClient() looks for it.
 */
#include "core/publish/publish_settings.h"

#include "core/files/options_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace core
{

PublishSettings readPublishSettings(const IniSnapshot& ini)
{
    const QString section = QStringLiteral("Options");
    PublishSettings s;
    s.broker = ini.readString(section, QStringLiteral("MqttBroker"), QString());
    s.prefix = ini.readString(section, QStringLiteral("MqttPrefix"),
                              QString::fromLatin1(PublishSettings::kDefaultPrefix));
    s.bench = ini.readString(section, QStringLiteral("MqttBench"), QString());
    s.everyReport = ini.readBool(section, QStringLiteral("MqttEveryReport"), false);
    s.keepUntilCollected = ini.readBool(section, QStringLiteral("MqttKeepUntilCollected"), false);
    const int mb =
        ini.readInteger(section, QStringLiteral("MqttSpoolMB"), PublishSettings::kDefaultSpoolMB);
    // Zero or a negative size means the default. The product is worked out in 64 bits, since 2048
    // MB is already 2147483648 bytes, one more than a 32-bit int holds.
    s.spoolBytes = qint64(mb > 0 ? mb : PublishSettings::kDefaultSpoolMB) * 1024 * 1024;
    s.spoolFolder = ini.readString(section, QStringLiteral("MqttSpoolFolder"), QString());
    s.credentialsFile = ini.readString(section, QStringLiteral("MqttCredentials"), QString());
    s.caFile = ini.readString(section, QStringLiteral("MqttCaFile"), QString());
    s.skipHostCheck = ini.readBool(section, QStringLiteral("MqttTlsSkipHostCheck"), false);
    return s;
}

// The characters with a meaning in MQTT topics become "_", so "lab/3" gives "lab_3"; a machine
// without a name is called "bench".
QString defaultBenchName()
{
    QString name = QSysInfo::machineHostName();
    name.replace(QRegularExpression(QStringLiteral("[/+#]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("bench") : name;
}

bool validTopicLevel(const QString& level)
{
    return !level.isEmpty() && !level.contains(QLatin1Char('/')) &&
           !level.contains(QLatin1Char('+')) && !level.contains(QLatin1Char('#')) &&
           !level.contains(QChar(0));
}

bool readCredentials(const QString& path, Credentials& out, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Credentials file %1: %2").arg(path, why);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
#ifdef Q_OS_UNIX
    // A password others can read is no secret; refuse it as ssh does its keys.
    // (On Windows the file's access list decides; a file in the user's own
    // profile folder is readable by that user and the administrators only.)
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    if (p & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
             QFileDevice::WriteOther))
        return fail(QStringLiteral("group or others may read or change it; chmod 600 it"));
#endif
    const QList<QByteArray> lines = file.readAll().split('\n');
    // A line that is not there reads as empty, so a file with only a user name is accepted with an
    // empty password. The CR of a CR LF end is cut off; blanks count as part of the name or
    // password.
    auto line = [&](int i) {
        QByteArray l = i < lines.size() ? lines[i] : QByteArray();
        if (l.endsWith('\r'))
            l.chop(1);
        return QString::fromUtf8(l);
    };
    out.user = line(0);
    out.password = line(1);
    if (out.user.isEmpty())
        return fail(QStringLiteral("no user name on its first line"));
    return true;
}

std::optional<BrokerLogin> brokerLogin(const QString& url, const PublishSettings& s, QString* error)
{
    BrokerLogin login;
    const std::optional<BrokerAddress> a = parseBrokerAddress(url, error);
    if (!a)
        return std::nullopt;
    login.address = *a;
    // Without a credentials file login.credentials stays unset and newClient() sets no user name.
    // A file that is named but cannot be used fails the whole login instead of going on without
    // one.
    if (!s.credentialsFile.isEmpty()) {
        Credentials c;
        if (!readCredentials(s.credentialsFile, c, error))
            return std::nullopt;
        login.credentials = c;
    }
    login.caFile = s.caFile;
    login.skipHostCheck = s.skipHostCheck;
    // Without a CA file the system's certificate store is the judge.
    return login;
}

} // namespace core
