#pragma once

#include "core/publish/publish_settings.h"

#include <QString>

#include <cstdint>

struct mosquitto;

// What the publisher and the collector share of libmosquitto: one client
// made per connection (a lost connection takes the client with it, so that
// no message is sent again behind our back), its login, and the waits
// between attempts.
namespace core::mqtt
{

// Seconds between pings on a quiet connection, for publisher and collector alike.
constexpr int kKeepAliveSeconds = 10;

// A client of MQTT 5 (the "run" of a message travels as a user property),
// with the login's user name, password and TLS; nullptr with `error` set.
mosquitto* newClient(const QString& clientId, bool cleanStart, const BrokerLogin& login,
                     void* userData, QString* error);
void deleteClient(mosquitto*& client);

// libmosquitto's text for one of its error codes, or the system's for
// MOSQ_ERR_ERRNO.
QString errorText(int rc);
// The broker's reason for a refused connection or message.
QString reasonText(int reasonCode);

// Waits between attempts: from `first` doubling up to `last` milliseconds.
class Backoff
{
  public:
    Backoff(int first, int last) : first_(first), last_(last), next_(first) {}
    int next()
    {
        const int wait = next_;
        next_ = next_ >= last_ / 2 ? last_ : next_ * 2;
        return wait;
    }
    void reset() { next_ = first_; }

  private:
    int first_, last_, next_;
};

// Milliseconds of a steady clock.
int64_t steadyMs();

} // namespace core::mqtt
