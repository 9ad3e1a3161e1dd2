#include "core/publish/collector.h"

#include "core/files/measurement_file.h"
#include "core/files/measurement_line.h"
#include "core/publish/mqtt_client.h"
#include "core/publish/payload.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace core
{

using mqtt::steadyMs;

namespace
{

// How long the broker keeps the session (and the messages for it) while the
// collector is away.
constexpr uint32_t kSessionExpirySeconds = 7 * 24 * 3600;

QString userProperty(const mqtt5__property* props, const char* wanted)
{
    const mosquitto_property* p = props;
    bool skipFirst = false;
    for (;;) {
        char* name = nullptr;
        char* value = nullptr;
        p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, skipFirst);
        if (!p)
            return QString();
        skipFirst = true;
        const bool match = std::strcmp(name, wanted) == 0;
        const QString v = QString::fromUtf8(value);
        std::free(name);
        std::free(value);
        if (match)
            return v;
    }
}

} // namespace

// A bench's file and where its numbers stand.
struct Collector::Bench {
    QString name;
    MeasurementFile file;
    QString fileName;
    QString run;
    int64_t last = -1;
    bool stateDirty = false;
    bool collectedDirty = false; // not yet said to the bench
    BenchCounts counts;
};

Collector::Collector(Config config) : config_(std::move(config)) {}

Collector::~Collector()
{
    stop();
}

QString Collector::fileName(const QString& folder, const QString& bench, const QDate& day)
{
    return QDir(folder).filePath(bench + QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd")) +
                                 QStringLiteral(".csv"));
}

bool Collector::start(QString* error)
{
    if (!QDir().mkpath(config_.folder)) {
        if (error)
            *error = QStringLiteral("Cannot make the folder %1").arg(config_.folder);
        return false;
    }
    thread_ = std::thread([this] { runThread(); });
    return true;
}

void Collector::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.join();
}

bool Collector::connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

QString Collector::linkText() const
{
    std::lock_guard lock(mutex_);
    return linkText_;
}

std::vector<Collector::BenchCounts> Collector::counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

QStringList Collector::takeEvents()
{
    std::lock_guard lock(mutex_);
    QStringList e;
    e.swap(events_);
    return e;
}

void Collector::say(const QString& event)
{
    std::lock_guard lock(mutex_);
    events_ << event;
}

void Collector::runThread()
{
    mqtt::Backoff backoff(config_.firstRetryMs, config_.lastRetryMs);
    int64_t attemptAt = 0, nextFlush = steadyMs() + config_.flushMs;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        const int64_t now = steadyMs();
        if (!client_ && now >= attemptAt) {
            connect();
            if (!client_)
                attemptAt = steadyMs() + backoff.next();
        }
        if (client_) {
            const int rc = mosquitto_loop(client_, 50, 1);
            if (rc != MOSQ_ERR_SUCCESS || dropRequested_) {
                if (!dropRequested_) {
                    std::lock_guard lock(mutex_);
                    linkText_ = mqtt::errorText(rc);
                }
                dropRequested_ = false;
                mqtt::deleteClient(client_);
                {
                    std::lock_guard lock(mutex_);
                    if (connected_)
                        events_ << QStringLiteral("Broker lost: %1").arg(linkText_);
                    connected_ = false;
                }
                attemptAt = steadyMs() + backoff.next();
            } else {
                std::lock_guard lock(mutex_);
                if (connected_)
                    backoff.reset();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::clamp<int64_t>(attemptAt - steadyMs(), 1, 50)));
        }
        if (steadyMs() >= nextFlush) {
            flushAll();
            nextFlush = steadyMs() + config_.flushMs;
        }
    }
    if (client_) {
        mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop(client_, 50, 1);
    }
    mqtt::deleteClient(client_);
    flushAll();
    for (auto& [name, b] : benches_)
        b->file.close();
}

void Collector::connect()
{
    QString error;
    client_ = mqtt::newClient(config_.clientId, false, config_.login, this, &error);
    if (!client_) {
        std::lock_guard lock(mutex_);
        linkText_ = error;
        return;
    }
    mosquitto_connect_v5_callback_set(client_, &Collector::onConnect);
    mosquitto_disconnect_v5_callback_set(client_, &Collector::onDisconnect);
    mosquitto_message_v5_callback_set(client_, &Collector::onMessage);
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
    const int rc = mosquitto_connect_bind_v5(client_, config_.login.address.host.toUtf8().constData(),
                                             config_.login.address.port, mqtt::kKeepAliveSeconds, nullptr, props);
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard lock(mutex_);
            linkText_ = mqtt::errorText(rc);
        }
        mqtt::deleteClient(client_);
    }
}

void Collector::onConnect(mosquitto* m, void* self, int rc, int, const mqtt5__property*)
{
    auto* c = static_cast<Collector*>(self);
    if (rc != 0) {
        {
            std::lock_guard lock(c->mutex_);
            c->linkText_ = QStringLiteral("refused by the broker: %1").arg(mqtt::reasonText(rc));
        }
        c->dropRequested_ = true;
        return;
    }
    // Subscribed again on every connection: a broker without persistence
    // forgot the session when it restarted.
    const QByteArray prefix = c->config_.prefix.toUtf8();
    mosquitto_subscribe_v5(m, nullptr, (prefix + "/+/measurements").constData(), 1, 0, nullptr);
    mosquitto_subscribe_v5(m, nullptr, (prefix + "/+/status").constData(), 1, 0, nullptr);
    // Benches that keep their lines until collected send again what this
    // collector has not written.
    const QByteArray hello = QByteArray::number(mqtt::steadyMs());
    // Retained, so that a bench connecting later knows a collector listens.
    mosquitto_publish_v5(m, nullptr, (prefix + "/_collector/online").constData(), int(hello.size()),
                         hello.constData(), 1, true, nullptr);
    for (auto& [name, b] : c->benches_)
        b->collectedDirty = true;
    std::lock_guard lock(c->mutex_);
    c->connected_ = true;
    c->linkText_ = QStringLiteral("connected");
    c->events_ << QStringLiteral("Connected to %1").arg(c->config_.login.address.text());
}

void Collector::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*)
{
    auto* c = static_cast<Collector*>(self);
    c->dropRequested_ = true;
    std::lock_guard lock(c->mutex_);
    if (rc != 0 && c->connected_)
        c->linkText_ = QStringLiteral("connection lost");
}

void Collector::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property* props)
{
    static_cast<Collector*>(self)->handle(message, props);
}

Collector::Bench& Collector::bench(const QString& name)
{
    auto it = benches_.find(name);
    if (it != benches_.end())
        return *it->second;
    auto b = std::make_unique<Bench>();
    b->name = name;
    b->counts.bench = name;
    // Where a former run of the collector left this bench's numbers.
    QFile state(QDir(config_.folder).filePath(name + QStringLiteral("/.collected")));
    if (state.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = state.readAll().trimmed().split(' ');
        if (parts.size() == 2) {
            b->run = QString::fromUtf8(parts[0]);
            b->last = parts[1].toLongLong();
        }
    }
    Bench& ref = *b;
    benches_.emplace(name, std::move(b));
    return ref;
}

void Collector::handle(const mosquitto_message* message, const mqtt5__property* props)
{
    const QString topic = QString::fromUtf8(message->topic);
    const QStringList levels = topic.split(QLatin1Char('/'));
    const QStringList prefixLevels = config_.prefix.split(QLatin1Char('/'));
    if (levels.size() != prefixLevels.size() + 2)
        return;
    const QString name = levels[prefixLevels.size()];
    const QString leaf = levels.last();
    // The bench names a folder: nothing that climbs out of the collector's.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char(':')))
        return;
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    Bench& b = bench(name);
    if (leaf == QLatin1String("status")) {
        const QString status = QString::fromUtf8(payload);
        if (status != b.counts.status) {
            b.counts.status = status;
            say(QStringLiteral("Bench %1 %2").arg(name, status));
        }
    } else if (leaf == QLatin1String("measurements")) {
        DecodedPayload decoded;
        QString error;
        if (!decodePayload(payload, decoded, &error)) {
            say(QStringLiteral("Bench %1: a message not understood (%2)").arg(name, error));
            return;
        }
        const QString run = userProperty(props, "run");
        if (run != b.run) {
            b.run = run;
            b.last = -1; // a new run of the bench's program numbers from 1 again
        }
        qint64 repeated = 0;
        for (const PayloadLine& line : decoded.lines) {
            if (b.last >= 0 && line.number >= 0) {
                if (line.number <= b.last) {
                    ++repeated;
                    continue;
                }
                if (line.number > b.last + 1) {
                    const int64_t missing = line.number - b.last - 1;
                    b.counts.missing += missing;
                    say(QStringLiteral("Bench %1: %2 lines missing before No. %3")
                            .arg(name, QString::number(missing), QString::number(line.number)));
                }
            }
            // The day of the line's own date, else of its arrival.
            QDate day = QDate::currentDate();
            if (decoded.columns.date) {
                const char* p = line.text.constData();
                int64_t days = 0;
                if (fields::readDate(p, p + line.text.size(), days))
                    day = QDate(1970, 1, 1).addDays(days);
            }
            const QString file = fileName(config_.folder, name, day);
            if (file != b.fileName) {
                b.file.close();
                QDir().mkpath(QFileInfo(file).absolutePath());
                b.fileName = file;
            }
            b.file.append(file, QString::fromLocal8Bit(line.text) + QStringLiteral("\r\n"));
            ++b.counts.lines;
            if (line.number >= 0)
                b.last = line.number;
            b.stateDirty = true;
            b.collectedDirty = true;
        }
        if (repeated > 0) {
            b.counts.repeated += repeated;
            say(QStringLiteral("Bench %1: %2 repeated lines dropped").arg(name, QString::number(repeated)));
        }
    }
    std::lock_guard lock(mutex_);
    auto it = std::find_if(counts_.begin(), counts_.end(),
                           [&](const BenchCounts& c) { return c.bench == name; });
    if (it == counts_.end())
        counts_.push_back(b.counts);
    else
        *it = b.counts;
}

void Collector::flushAll()
{
    bool online = false;
    {
        std::lock_guard lock(mutex_);
        online = connected_;
    }
    for (auto& [name, b] : benches_) {
        if (b->stateDirty) {
            if (!b->file.flush()) {
                say(QStringLiteral("Bench %1: cannot write %2: %3").arg(name, b->fileName, b->file.errorString()));
                continue; // nothing said to the bench of lines not on disk
            }
            QFile state(QDir(config_.folder).filePath(name + QStringLiteral("/.collected")));
            if (state.open(QIODevice::WriteOnly | QIODevice::Truncate))
                state.write(b->run.toUtf8() + ' ' + QByteArray::number(qint64(b->last)) + '\n');
            b->stateDirty = false;
        }
        if (b->collectedDirty && online && client_ && b->last >= 0) {
            // Written: a bench that keeps its lines until collected lets them go.
            const QByteArray topic = (config_.prefix + QLatin1Char('/') + name).toUtf8() + "/collected";
            const QByteArray text = b->run.toUtf8() + ' ' + QByteArray::number(qint64(b->last));
            if (mosquitto_publish_v5(client_, nullptr, topic.constData(), int(text.size()),
                                     text.constData(), 1, true, nullptr) == MOSQ_ERR_SUCCESS)
                b->collectedDirty = false;
        }
    }
}

} // namespace core
