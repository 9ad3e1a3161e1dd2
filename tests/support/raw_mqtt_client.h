/*
 * Gives a test its own MQTT 5 client on libmosquitto, connected to a broker on this machine. The
 * constructor sets options and callbacks, then connects and starts the library's network thread,
 * which runs both callbacks from then on. That thread and the test therefore share the
 * acknowledgement counter, an atomic, and the list of payloads, guarded by the mutex. Check ok()
 * before publishing or subscribing.
 */
#pragma once

#include "support/wait.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QByteArray>
#include <QDateTime>

#include <QList>

#include <atomic>
#include <mutex>

namespace testing_support
{

// A run named as a bench names the one it starts now.
inline QByteArray runNow()
{
    // The quoted T is a literal letter: 14:00:00.123 UTC on 20 May 2025 gives
    // 20250520T140000123-7e57.
    return QDateTime::currentDateTimeUtc()
               .toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"))
               .toLatin1() +
           "-7e57";
}

// A client nobody here wrote: publishes whatever it is given, with a run as
// an MQTT 5 user property, and waits for the broker to have it.
class RawClient
{
  public:
    RawClient(int port, const char* id, const char* user = nullptr, const char* password = nullptr)
    {
        mosquitto_lib_init();
        m_ = mosquitto_new(id, true, this);
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        if (user)
            mosquitto_username_pw_set(m_, user, password);
        mosquitto_message_v5_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* m,
                                                 const mosquitto_property*) {
            auto* c = static_cast<RawClient*>(self);
            std::lock_guard lock(c->mutex_);
            c->received_.append(QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
        });
        mosquitto_publish_v5_callback_set(
            m_, [](mosquitto*, void* self, int, int, const mosquitto_property*) {
                ++static_cast<RawClient*>(self)->acknowledged_;
            });
        ok_ = mosquitto_connect(m_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
    }
    ~RawClient()
    {
        // Disconnecting first matters: loop_stop without force joins the network thread, which
        // ends only after a disconnect. Destroying comes last, when no callback can still use this
        // object.
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    bool publish(const QByteArray& topic, const QByteArray& payload, const QByteArray& run,
                 bool retain = false)
    {
        mosquitto_property* props = nullptr;
        if (!run.isEmpty())
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "run",
                                               run.constData());
        // QoS 1 makes the publish callback wait for the broker's acknowledgement.
        const int rc = mosquitto_publish_v5(m_, nullptr, topic.constData(), int(payload.size()),
                                            payload.constData(), 1, retain, props);
        mosquitto_property_free_all(&props);
        if (rc != MOSQ_ERR_SUCCESS)
            return false;
        // Counted only once the library took the message, so a refused one is never waited for.
        const int sent = ++sent_;
        return testing_support::waitPolling([&] { return acknowledged_ >= sent; });
    }
    bool ok() const { return ok_; }
    bool subscribe(const QByteArray& topic)
    {
        return mosquitto_subscribe(m_, nullptr, topic.constData(), 1) == MOSQ_ERR_SUCCESS;
    }
    // The payloads received so far.
    QList<QByteArray> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    mosquitto* m_ = nullptr;
    bool ok_ = false;
    int sent_ = 0;
    std::atomic<int> acknowledged_{0};
    std::mutex mutex_;
    QList<QByteArray> received_;
};

} // namespace testing_support
