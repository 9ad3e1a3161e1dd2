#include "core/publish/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QFile>

#ifdef Q_OS_WIN
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincrypt.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace core::mqtt
{

#ifdef Q_OS_WIN
namespace
{

// OpenSSL on Windows knows no CAs of the system: they are in the Windows
// certificate store, where labs also deploy their own CA. A TLS context
// that trusts the store's root CAs stands in for libmosquitto's "the
// system's CAs", checking the broker's name as libmosquitto would.
SSL_CTX* contextTrustingWindowsRoots(const QString& host, bool skipHostCheck)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT")) {
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(roots, nullptr); c;
             c = CertEnumCertificatesInStore(roots, c)) {
            const unsigned char* der = c->pbCertEncoded;
            if (X509* x = d2i_X509(nullptr, &der, long(c->cbCertEncoded))) {
                X509_STORE_add_cert(store, x);
                X509_free(x);
            }
        }
        CertCloseStore(roots, 0);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (!skipHostCheck) {
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        const QByteArray name = host.toUtf8();
        // An address is checked against the certificate's addresses, a name against its names.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1 &&
            X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) != 1) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
    }
    return ctx;
}

} // namespace
#endif

mosquitto* newClient(const QString& clientId, bool cleanStart, const BrokerLogin& login,
                     void* userData, QString* error, Protocol protocol)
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
        return fail(QStringLiteral("Cannot make an MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)),
                    nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION,
                         protocol == Protocol::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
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
#ifdef Q_OS_WIN
            SSL_CTX* ctx = contextTrustingWindowsRoots(login.address.host, login.skipHostCheck);
            if (!ctx)
                return fail(QStringLiteral("TLS: the Windows certificate store could not be used"),
                            m);
            rc = mosquitto_void_option(m, MOSQ_OPT_SSL_CTX, ctx); // holds a reference of its own
            SSL_CTX_free(ctx);
            // Used as it is: libmosquitto's defaults would want a CA file.
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_int_option(m, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(QStringLiteral("TLS: %1").arg(errorText(rc)), m);
            return m;
#else
            rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
#endif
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

bool unsupportedProtocol(int reasonCode)
{
    return reasonCode == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

QString protocolName(Protocol protocol)
{
    return protocol == Protocol::V5 ? QStringLiteral("MQTT 5") : QStringLiteral("MQTT 3.1.1");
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
