#include "core/publish/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace core::mqtt
{

mosquitto* newClient(const QString& clientId, bool cleanStart, const BrokerLogin& login,
                     void* userData, QString* error)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    auto fail = [&](const QString& why, mosquitto* m) -> mosquitto* {
        if (error)
            *error = why;
        if (m)
            mosquitto_destroy(m);
        return nullptr;
    };
    mosquitto* m = mosquitto_new(clientId.toUtf8().constData(), cleanStart, userData);
    if (!m)
        return fail(QStringLiteral("Cannot make an MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)), nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages go at once: with Nagle's wait a message and its
    // acknowledgement cost tens of milliseconds each, which bounds a replay.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (login.credentials) {
        const int rc = mosquitto_username_pw_set(m, login.credentials->user.toUtf8().constData(),
                                                 login.credentials->password.toUtf8().constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(errorText(rc), m);
    }
    if (login.address.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (login.caFile.isEmpty()) {
            rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            if (!QFile::exists(login.caFile))
                return fail(QStringLiteral("CA file %1 not found").arg(login.caFile), m);
            rc = mosquitto_tls_set(m, QFile::encodeName(login.caFile).constData(), nullptr, nullptr,
                                   nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m, login.skipHostCheck);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("TLS: %1").arg(errorText(rc)), m);
    }
    return m;
}

void deleteClient(mosquitto*& client)
{
    if (client) {
        mosquitto_destroy(client);
        client = nullptr;
    }
}

QString errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

QString reasonText(int reasonCode)
{
    return QString::fromUtf8(mosquitto_reason_string(reasonCode));
}

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace core::mqtt
