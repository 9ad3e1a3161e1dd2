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

// The protocol a client speaks. MQTT 5 first; a broker that knows only
// 3.1.1 refuses it as an unsupported version, and the next attempt speaks
// 3.1.1, which has no message properties: the "run" of a bench's messages
// then travels as the last level of their topic (PREFIX/BENCH/measurements/RUN),
// the collector's session lasts as long as the broker keeps sessions, and a
// refused message cannot be told from a delivered one by its acknowledgement.
enum class Protocol { V5, V311 };

// A client of `protocol`, with the login's user name, password and TLS;
// nullptr with `error` set.
[[nodiscard]] mosquitto* newClient(const QString& clientId, bool cleanStart,
                                   const BrokerLogin& login, void* userData, QString* error,
                                   Protocol protocol = Protocol::V5);

// The reason code of a connection refused because the broker does not
// speak the client's protocol (libmosquitto also gives it for a 3.1.1
// broker's answer to an MQTT 5 connection).
bool unsupportedProtocol(int reasonCode);
QString protocolName(Protocol protocol);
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
