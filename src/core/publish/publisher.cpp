/*
 * Sends a bench's measurement lines to an MQTT broker by way of a spool on disk. add() queues
 * lines; one worker thread joins them into payloads, appends these to the spool and publishes from
 * there, and the broker's acknowledgements are passed back to the spool. libmosquitto's callbacks
 * run inside mosquitto_loop() on that thread, so connection state and spool need no lock while it
 * runs; the queue, the meter text, the stop request and the status are shared under mutex_.
 * publisherConfig() makes the configuration, start() opens the spool and begins the thread, stop()
 * ends both.
 */
#include "core/publish/publisher.h"

#include "core/log/log.h"
#include "core/publish/mqtt_client.h"
#include "core/publish/payload.h"
#include "core/publish/spool.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace core
{

using mqtt::steadyMs;

namespace
{

} // namespace

// The run's name holds no blank and no "/", which lets it stand as one word in the collector's
// "RUN NO" message and as one topic level.
Publisher::Publisher(Config config) : config_(std::move(config))
{
    // A run of the program: its "No." start again at 1.
    run_ = QDateTime::currentDateTimeUtc()
               .toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"))
               .toLatin1() +
           '-' + QByteArray::number(QRandomGenerator::global()->generate() & 0xffff, 16);
    clientId_ =
        QStringLiteral("tqrx4-pc-%1-%2").arg(config_.bench, QString::fromLatin1(run_.right(4)));
}

// Waits for the worker, but gives it no time to send: lines still queued are handed to the spool
// and stay there.
Publisher::~Publisher()
{
    stop(0);
}

// The spool is opened before the thread exists, so a failure can be told to the caller; stop()
// then finds no thread and does nothing. Not to be called while the worker runs, as a joinable
// std::thread cannot be assigned over.
bool Publisher::start(QString* error)
{
    spool_ =
        std::make_unique<Spool>(config_.spoolPath, config_.spoolBytes, config_.keepUntilCollected);
    QString why;
    if (!spool_->open(&why)) {
        qCWarning(lcPublish, "Publishing not started: %s", qUtf8Printable(withoutUserInfo(why)));
        if (error)
            *error = why;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        status_.spooled = spool_->lines();
    }
    // Whether a password is sent, never the password (nor the user).
    qCInfo(lcPublish, "Publishing to %s as %s/%s%s; spool %s holds %lld lines",
           qUtf8Printable(config_.login.address.text()), qUtf8Printable(config_.prefix),
           qUtf8Printable(config_.bench),
           config_.login.credentials ? ", logging in with the credentials file" : "",
           logPath(config_.spoolPath).constData(), spool_->lines());
    thread_ = std::thread([this] { runThread(); });
    return true;
}

// `header` and `line` have to bring their own CR LF, as makeBatches() only joins them. Once
// stopping_ is set lines are dropped, because the worker may have emptied the queue for the last
// time.
void Publisher::add(const QByteArray& header, const QString& line)
{
    std::lock_guard lock(mutex_);
    if (!stopping_)
        queue_.push_back({header, line.toLocal8Bit()});
}

// Only the latest text counts: one replaced before the worker's next turn is not published.
void Publisher::setMeter(const QByteArray& text)
{
    std::lock_guard lock(mutex_);
    meter_ = text;
}

Publisher::Status Publisher::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

// drainMs bounds how long the worker goes on sending; handing the queued lines to the spool does
// not depend on it. A second call returns at once, the thread being joined already.
void Publisher::stop(int drainMs)
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        drainUntil_ = steadyMs() + drainMs;
    }
    // Ends the wait of a worker without a client. With a client it is in mosquitto_loop(), whose
    // wait is cut to the next batch.
    wake_.notify_all();
    thread_.join();
    qCInfo(lcPublish, "Publishing stopped: %lld lines delivered, %lld left in the spool",
           delivered_, spool_->lines());
    // Written and let go: a publisher started again for the bench may open it.
    spool_.reset();
}

QString Publisher::statusText(const Status& s)
{
    QString text;
    switch (s.link) {
    case Link::Connected:
        text = s.protocol == mqtt::Protocol::V5
                   ? QStringLiteral("connected")
                   : QStringLiteral("connected (%1)").arg(mqtt::protocolName(s.protocol));
        break;
    case Link::Connecting:
        text = QStringLiteral("connecting");
        break;
    case Link::Away:
        text = QStringLiteral("spooling %1 lines").arg(s.spooled);
        if (!s.reason.isEmpty())
            text += QStringLiteral(" (%1)").arg(s.reason);
        break;
    case Link::Refused:
        text = QStringLiteral("refused by the broker: %1").arg(s.reason);
        break;
    }
    // Away has named the count already. Refused with 120 lines waiting ends in "; spooling 120
    // lines".
    if ((s.link == Link::Refused || s.link == Link::Connecting) && s.spooled > 0)
        text += QStringLiteral("; spooling %1 lines").arg(s.spooled);
    if (s.givenUp > 0)
        text += QStringLiteral("; %1 lines given up (spool full)").arg(s.givenUp);
    if (s.untrusted > 0)
        text += QStringLiteral("; %1 words of the collector not trusted").arg(s.untrusted);
    if (s.unkept > 0)
        text +=
            QStringLiteral("; %1 lines not kept in the spool (%2)").arg(s.unkept).arg(s.spoolError);
    return text;
}

// A prefix may have several levels: "lab/a" and bench "b1" give "lab/a/b1/status" for the leaf
// "status".
QByteArray Publisher::topic(const char* leaf) const
{
    return (config_.prefix + QLatin1Char('/') + config_.bench + QLatin1Char('/')).toUtf8() + leaf;
}

void Publisher::runThread()
{
    mosquitto_property_add_string_pair(&runProperty_, MQTT_PROP_USER_PROPERTY, "run",
                                       run_.constData());
    mqtt::Backoff backoff(config_.firstRetryMs, config_.lastRetryMs);
    int64_t nextBatch = steadyMs() + config_.batchMs;
    int64_t nextHeadSave = nextBatch;
    bool draining = false;
    for (;;) {
        const int64_t now = steadyMs();
        // Lines queued since the last batch become messages in the spool.
        std::vector<Queued> lines;
        bool stopping = false;
        int64_t drainUntil = 0;
        if (now >= nextBatch) {
            std::lock_guard lock(mutex_);
            lines.swap(queue_);
            stopping = stopping_;
            drainUntil = drainUntil_;
            nextBatch = now + config_.batchMs;
        } else {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
            drainUntil = drainUntil_;
            // Only the first turn that sees the stop takes the queue ahead of its time; add() puts
            // nothing in any more.
            if (stopping && !draining) {
                lines.swap(queue_); // the last lines go out now
                draining = true;
            }
        }
        if (!lines.empty())
            makeBatches(lines);
        if (now >= nextHeadSave) {
            spool_->saveHead();
            nextHeadSave = now + config_.batchMs;
        }

        if (stopping) {
            // By now the queue has gone through makeBatches(), so leaving here loses no line from
            // memory; what is unsent waits in the spool.
            const bool empty = spool_->records().empty();
            if (empty || !connected_ || now >= drainUntil)
                break;
        }

        if (!client_ && now >= attemptAt_)
            connect();
        // Covers a broker that takes the connection but never answers the login, in which case
        // onConnect() would not come.
        if (client_ && !connected_ && now - connectingSince_ > config_.connectTimeoutMs)
            dropConnection(Link::Away, QStringLiteral("no answer from the broker"));

        if (client_) {
            // With 200 ms left of a 500 ms batch period this waits 200 ms at most, and 1 ms when
            // the batch is overdue. std::clamp needs its bounds in order, so batchMs must be at
            // least 1.
            const int wait = int(std::clamp<int64_t>(nextBatch - steadyMs(), 1, config_.batchMs));
            const int rc = mosquitto_loop(client_, wait, 1);
            if (rc != MOSQ_ERR_SUCCESS && !dropRequested_)
                dropConnection(Link::Away, mqtt::errorText(rc));
        }
        // The client is deleted here and not where the drop is asked for, since that may be a
        // callback running inside this client's own mosquitto_loop(). The change to MQTT 3.1.1
        // leaves link, reason and backoff alone, so it does not show as a failure.
        if (dropRequested_) {
            dropRequested_ = false;
            mqtt::deleteClient(client_);
            connected_ = false;
            if (retryAtOnce_) {
                retryAtOnce_ = false;
                attemptAt_ = steadyMs();
            } else {
                link_ = dropLink_;
                reason_ = dropReason_;
                attemptAt_ = steadyMs() + backoff.next();
            }
        } else if (connected_) {
            // A connection that came about ends the doubling: the next loss is first retried after
            // firstRetryMs.
            backoff.reset();
            publishState();
            sendMore();
        }
        if (!client_) {
            std::unique_lock lock(mutex_);
            // The sleep ends at the next batch even if the next attempt is far off, so lines go on
            // reaching the spool while the broker is away. stopping_ is looked at under the lock
            // that stop() sets it with, so a stop just before the wait is not slept through.
            const int64_t until = std::min(nextBatch, attemptAt_);
            const int64_t wait = std::max<int64_t>(1, until - steadyMs());
            if (!stopping_)
                wake_.wait_for(lock, std::chrono::milliseconds(wait));
        }
        setStatus();
    }

    if (connected_) {
        // A normal end: "offline" in place of the last will, then a clean
        // disconnect, which leaves the will unsent.
        int mid = 0;
        const QByteArray offline("offline");
        mosquitto_publish_v5(client_, &mid, topic("status").constData(), int(offline.size()),
                             offline.constData(), 1, true, nullptr);
        // Gives "offline" up to a second to leave before the disconnect is asked for. The loop
        // after it takes at most ten turns of 50 ms, until onDisconnect() clears connected_, so
        // stopping can take about 1.5 s beyond the drain time.
        const int64_t until = steadyMs() + 1000;
        while (connected_ && steadyMs() < until && mosquitto_want_write(client_))
            mosquitto_loop(client_, 50, 1);
        mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        for (int i = 0; i < 10 && connected_; ++i)
            if (mosquitto_loop(client_, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    mqtt::deleteClient(client_);
    connected_ = false;
    mosquitto_property_free_all(&runProperty_);
    setStatus();
}

// Only neighbours with the same header share a payload, which keeps the order: headers A, A, B, A
// give three records of 2, 1 and 1 lines. The inner loop takes at least the line it starts at, so
// lines[i - 1] exists.
void Publisher::makeBatches(std::vector<Queued>& lines)
{
    std::size_t i = 0;
    while (i < lines.size()) {
        QByteArray payload = lines[i].header;
        int count = 0;
        const QByteArray& header = lines[i].header;
        for (; i < lines.size() && lines[i].header == header; ++i, ++count)
            payload += lines[i].line;
        // The last line's "No.", which the collector's word is compared with.
        DecodedPayload last;
        int64_t lastNumber = -1;
        // The header with the last line alone is enough to read the number, without decoding the
        // whole batch; if it cannot be decoded, lastNumber stays -1.
        if (decodePayload(header + lines[i - 1].line, last) && !last.lines.empty())
            lastNumber = last.lines.back().number;
        // The lines have left the queue already, so those the spool does not take are not tried
        // again, only counted for the status.
        if (!spool_->append(run_, payload, count, lastNumber)) {
            unkept_ += count;
            spoolError_ = spool_->errorString();
        }
    }
}

// Only begins a connection: the broker's answer comes to onConnect() in a later mosquitto_loop().
// The clean start asks the broker for no former session, as unacknowledged records go again from
// the spool.
void Publisher::connect()
{
    QString error;
    client_ = mqtt::newClient(clientId_, true, config_.login, this, &error, protocol_);
    connectingSince_ = steadyMs();
    if (!client_) {
        // The login itself is wrong (a CA file that is not there, say).
        dropRequested_ = true;
        // This too is tried again after the backoff, and newClient() looks for the CA file each
        // time, so one put in place later is found.
        dropLink_ = Link::Refused;
        dropReason_ = error;
        return;
    }
    mosquitto_connect_v5_callback_set(client_, &Publisher::onConnect);
    mosquitto_disconnect_v5_callback_set(client_, &Publisher::onDisconnect);
    mosquitto_publish_v5_callback_set(client_, &Publisher::onPublish);
    mosquitto_message_v5_callback_set(client_, &Publisher::onMessage);
    const QByteArray offline("offline");
    // The will travels in the connect request, so it has to be set before connecting. Being
    // retained, it replaces "online" when the connection ends without a proper disconnect.
    mosquitto_will_set_v5(client_, topic("status").constData(), int(offline.size()),
                          offline.constData(), 1, true, nullptr);
    // Away or Refused stays on show with its reason while the next attempt runs.
    link_ = link_ == Link::Connected ? Link::Connecting : link_;
    const int rc = mosquitto_connect_async(client_, config_.login.address.host.toUtf8().constData(),
                                           config_.login.address.port, mqtt::kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        dropConnection(Link::Away, mqtt::errorText(rc));
}

// Only notes the wish; runThread() carries it out after the network step. The first reason wins
// until then, so a refusal noted by onPublish() is not replaced by a "connection lost" that
// follows it.
void Publisher::dropConnection(Link link, const QString& reason)
{
    if (dropRequested_)
        return;
    dropRequested_ = true;
    dropLink_ = link;
    dropReason_ = reason;
}

void Publisher::onConnect(mosquitto*, void* self, int rc, int, const mqtt5__property*)
{
    auto* p = static_cast<Publisher*>(self);
    if (rc != 0 && mqtt::unsupportedProtocol(rc) && p->protocol_ == mqtt::Protocol::V5) {
        // A broker of MQTT 3.1.1: spoken to in it from now on.
        p->protocol_ = mqtt::Protocol::V311;
        p->dropConnection(Link::Connecting, QString());
        p->retryAtOnce_ = true;
        return;
    }
    if (rc != 0) {
        p->dropConnection(Link::Refused, mqtt::reasonText(rc));
        return;
    }
    p->connected_ = true;
    ++p->connects_;
    p->link_ = Link::Connected;
    p->reason_.clear();
    // Whatever was sent on the former connection and not acknowledged goes
    // again, in order.
    p->inflight_.clear();
    // sendMore() raises the 0 to the id of the oldest record in the spool.
    p->nextSendId_ = 0;
    p->meterSent_.clear();
    // With keepUntilCollected, sendMore() holds everything back until a message on this connection
    // shows that there is a collector.
    p->collectorSeen_ = false;
    int mid = 0;
    const QByteArray online("online");
    mosquitto_publish_v5(p->client_, &mid, p->topic("status").constData(), int(online.size()),
                         online.constData(), 1, true, nullptr);
    // After a clean start the broker has no subscriptions of ours, so they are made on each
    // connection.
    if (p->config_.keepUntilCollected) {
        mosquitto_subscribe_v5(p->client_, nullptr, p->topic("collected").constData(), 1, 0,
                               nullptr);
        mosquitto_subscribe_v5(
            p->client_, nullptr,
            (p->config_.prefix + QStringLiteral("/_collector/online")).toUtf8().constData(), 1, 0,
            nullptr);
    }
}

void Publisher::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property*)
{
    auto* p = static_cast<Publisher*>(self);
    // Copied, because libmosquitto frees the message after the callback.
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (QByteArray(message->topic).endsWith("/collected")) {
        // "RUN NO": the collector has written up to line NO of RUN.
        const QList<QByteArray> parts = payload.trimmed().split(' ');
        bool isNumber = false;
        // "RUN 57" gives 57. One word, three words or a second word that is no number leave
        // isNumber false, and the message counts as untrusted.
        const int64_t number = parts.size() == 2 ? parts[1].toLongLong(&isNumber) : -1;
        // A word it cannot be (forged, or of another bench's run) lets nothing go.
        if (!isNumber || !p->spool_->collected(parts[0], number))
            ++p->untrusted_;
        p->collectorSeen_ = true;
    } else {
        p->collectorSeen_ = true;
        // A collector came (back): what it has not written goes again.
        p->inflight_.clear();
        p->nextSendId_ = 0;
    }
}

void Publisher::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*)
{
    auto* p = static_cast<Publisher*>(self);
    // The closing loops in runThread() watch this flag to see that the disconnect is done.
    p->connected_ = false;
    if (p->link_ == Link::Connected || rc != 0)
        p->dropConnection(p->dropRequested_ ? p->dropLink_ : Link::Away,
                          rc == 0 ? QStringLiteral("disconnected")
                                  : QStringLiteral("connection lost"));
}

void Publisher::onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*)
{
    auto* p = static_cast<Publisher*>(self);
    // An acknowledgement for a record sent before onMessage() emptied the list finds no entry
    // either; that record is sent again under a new mid.
    const auto it = std::find_if(p->inflight_.begin(), p->inflight_.end(),
                                 [mid](const auto& e) { return e.first == mid; });
    if (it == p->inflight_.end())
        return; // the status or the meter
    const int64_t id = it->second;
    p->inflight_.erase(it);
    // In MQTT 5 reasons from 128 up are failures, while a lower one such as 16, no matching
    // subscribers, is a success. Returning before acknowledge() leaves the record to be sent on
    // the next connection.
    if (reason >= 128) {
        // Not taken (not authorised, quota): kept, and tried again later.
        p->dropConnection(Link::Refused, mqtt::reasonText(reason));
        return;
    }
    const auto& records = p->spool_->records();
    // The index relies on ids without gaps: with 40 at the front, id 43 is at index 3. The range
    // check allows for a record that has left the spool since it was sent, and the lines are
    // counted first because acknowledge() may remove the record.
    if (!records.empty() && id >= records.front().id && id <= records.back().id)
        p->delivered_ += records[std::size_t(id - records.front().id)].lines;
    p->spool_->acknowledge(id);
}

void Publisher::publishState()
{
    QByteArray meter;
    {
        // Copied under the lock and published outside it, so that add() and setMeter() do not wait
        // for the network.
        std::lock_guard lock(mutex_);
        meter = meter_;
    }
    if (!meter.isEmpty() && meter != meterSent_) {
        int mid = 0;
        // meterSent_ changes only on success, so a publish that failed is tried again on the next
        // turn.
        if (mosquitto_publish_v5(client_, &mid, topic("meter").constData(), int(meter.size()),
                                 meter.constData(), 1, true, nullptr) == MOSQ_ERR_SUCCESS)
            meterSent_ = meter;
    }
}

void Publisher::sendMore()
{
    const auto& records = spool_->records();
    if (records.empty() || (config_.keepUntilCollected && !collectorSeen_))
        return;
    const QByteArray measurements = topic("measurements");
    const bool v5 = protocol_ == mqtt::Protocol::V5;
    // nextSendId_ can lie before the front, as the 0 after a connect does. With records 40 to 45
    // and a maxInflight of 3 the loop sends 40, 41 and 42; 43 follows once one of them is
    // acknowledged.
    nextSendId_ = std::max(nextSendId_, records.front().id);
    while (int(inflight_.size()) < config_.maxInflight && nextSendId_ <= records.back().id) {
        const Spool::Record& r = records[std::size_t(nextSendId_ - records.front().id)];
        // Each record carries the run it was made in (a former run's, after
        // a restart): a user property, or without properties the topic's last level.
        mosquitto_property* props = nullptr;
        if (v5 && r.run != run_)
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "run",
                                               r.run.constData());
        const QByteArray recordTopic = v5 ? measurements : measurements + '/' + r.run;
        int mid = 0;
        const int rc = mosquitto_publish_v5(client_, &mid, recordTopic.constData(),
                                            int(r.payload.size()), r.payload.constData(), 1, false,
                                            v5 ? (props ? props : runProperty_) : nullptr);
        mosquitto_property_free_all(&props);
        if (rc != MOSQ_ERR_SUCCESS) {
            dropConnection(Link::Away, mqtt::errorText(rc));
            return;
        }
        // The pair is in place before the next mosquitto_loop(), where the acknowledgement is read
        // and onPublish() looks for it.
        inflight_.emplace_back(mid, nextSendId_);
        spool_->sent(nextSendId_);
        ++nextSendId_;
    }
}

void Publisher::setStatus()
{
    // Logged on a change only: a broker that stays away for the same reason gives one warning, not
    // one for each attempt.
    if (link_ != loggedLink_ || reason_ != loggedReason_) {
        loggedLink_ = link_;
        loggedReason_ = reason_;
        const QByteArray broker = config_.login.address.text().toUtf8();
        const QByteArray reason = withoutUserInfo(reason_).toUtf8();
        switch (link_) {
        case Link::Connected:
            qCInfo(lcPublish, "Connected to %s (%s)", broker.constData(),
                   qUtf8Printable(mqtt::protocolName(protocol_)));
            break;
        case Link::Connecting:
            qCDebug(lcPublish, "Connecting to %s", broker.constData());
            break;
        case Link::Away:
            qCWarning(lcPublish, "Lost %s: %s; lines wait in the spool", broker.constData(),
                      reason.constData());
            break;
        case Link::Refused:
            qCWarning(lcPublish, "Refused by %s: %s; lines wait in the spool", broker.constData(),
                      reason.constData());
            break;
        }
    }
    // Copied under one lock, so status() returns values that belong to the same turn of the
    // worker.
    std::lock_guard lock(mutex_);
    status_.link = link_;
    status_.reason = reason_;
    status_.spooled = spool_->lines();
    status_.givenUp = spool_->givenUp();
    status_.unkept = unkept_;
    status_.spoolError = spoolError_;
    status_.untrusted = untrusted_;
    status_.delivered = delivered_;
    status_.connects = connects_;
    status_.protocol = protocol_;
}

namespace
{

std::optional<Publisher::Config> checkedConfig(const PublishSettings& settings, const QString& url,
                                               const QString& bench,
                                               const QString& defaultSpoolFolder, QString* error)
{
    Publisher::Config c;
    const std::optional<BrokerLogin> login =
        brokerLogin(url.isEmpty() ? settings.broker : url, settings, error);
    if (!login)
        return std::nullopt;
    c.login = *login;
    c.prefix = settings.prefix;
    c.bench = !bench.isEmpty()            ? bench
              : !settings.bench.isEmpty() ? settings.bench
                                          : defaultBenchName();
    // An empty prefix splits into one empty level and "lab//a" has one in the middle, so both are
    // refused.
    for (const QString& level : c.prefix.split(QLatin1Char('/'))) {
        if (!validTopicLevel(level)) {
            if (error)
                *error = QStringLiteral("Topic prefix \"%1\": no empty level, \"+\" or \"#\"")
                             .arg(c.prefix);
            return std::nullopt;
        }
    }
    // "_collector" stands at the bench's place in the topic that onConnect() subscribes to; a
    // bench starting with "_" could take that name.
    if (!validTopicLevel(c.bench) || c.bench.startsWith(QLatin1Char('.')) ||
        c.bench.startsWith(QLatin1Char('_'))) {
        if (error)
            *error =
                QStringLiteral("Bench name \"%1\": one topic level, without \"/\", \"+\" or \"#\", "
                               "not starting with \".\" or \"_\"")
                    .arg(c.bench);
        return std::nullopt;
    }
    const QString folder =
        settings.spoolFolder.isEmpty() ? defaultSpoolFolder : settings.spoolFolder;
    // Prefix "lab/a" and bench "b 1" give "lab_a_b_1.spool", so the "/" of a prefix makes no
    // folder.
    QString name = c.prefix + QLatin1Char('_') + c.bench;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    c.spoolPath = QDir(folder).filePath(name + QStringLiteral(".spool"));
    c.spoolBytes = settings.spoolBytes;
    c.keepUntilCollected = settings.keepUntilCollected;
    return c;
}

} // namespace

std::optional<Publisher::Config> publisherConfig(const PublishSettings& settings,
                                                 const QString& url, const QString& bench,
                                                 const QString& defaultSpoolFolder, QString* error)
{
    // Held apart from `error`, which may be null, so that the reason is logged either way. The
    // caller gets it whole, the log without user info.
    QString why;
    std::optional<Publisher::Config> c =
        checkedConfig(settings, url, bench, defaultSpoolFolder, &why);
    if (!c) {
        qCWarning(lcPublish, "Publishing not set up: %s", qUtf8Printable(withoutUserInfo(why)));
        if (error)
            *error = why;
    }
    return c;
}

} // namespace core
