#include "core/publish/collector.h"

#include "core/files/file_replace.h"
#include "core/files/measurement_file.h"
#include "core/files/measurement_line.h"
#include "core/files/printable.h"
#include "core/log/log.h"
#include "core/publish/mqtt_client.h"
#include "core/publish/payload.h"
#include "core/publish/run_numbers.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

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
        p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                skipFirst);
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

// Runs of a bench remembered: the older ones (by name, which starts with
// the run's start) are forgotten first.
constexpr std::size_t kRunsKept = 16;
// A bench name longer than this is no host's.
constexpr int kLongestBench = 100;
// Times the run that grows turns back to one that grew before, before that
// is taken for two benches under one name: a bench that restarts its program
// while its former run's lines are sent again turns back twice at most.
constexpr int kInterleaveTurns = 3;
// A run that grew after a later one began, this recently, may still be
// recording (two benches under one name): the later run is not confirmed.
constexpr int64_t kStillRecordingMs = 60000;

// The limit of open files, raised to what the system allows: the soft
// limit is often far below it, and every bench takes two.
int openFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return 1024;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            r = raised;
    }
    return r.rlim_cur == RLIM_INFINITY || r.rlim_cur > (rlim_t(1) << 20) ? 1 << 20
                                                                         : int(r.rlim_cur);
#else
    return 2048;
#endif
}

} // namespace

// A run of a bench's program: the numbers in the file (or its buffer) and
// those on the disk, which the state and the bench are told.
struct Collector::Run {
    RunNumbers written;
    RunNumbers onDisk;
    RunCounts counts;
    int64_t firstMs = -1; // its first line here (steady clock), this start
    int64_t grewMs = -1;  // its highest number rose last
};

// A bench's file and where its numbers stand.
struct Collector::Bench {
    QString name;
    MeasurementFile file;
    QString fileName;
    bool holding = false; // the file (and its lock) is open
    int64_t lastUse = 0;  // useClock_ at its last line
    int64_t lastLineMs = 0;
    std::map<QByteArray, Run> runs;
    QByteArray growing; // the run whose highest number rose last
    int turns = 0;      // times `growing` turned back to a run that grew before
    bool stateDirty = false;
    bool collectedDirty = false; // not yet said to the bench
    QByteArray told;             // what the bench was told last
    BenchCounts counts;
};

Collector::Collector(Config config) : config_(std::move(config)) {}

Collector::~Collector()
{
    stop();
}

QString Collector::fileName(const QString& folder, const QString& bench, const QDate& day)
{
    return QDir(folder).filePath(bench + QLatin1Char('/') +
                                 day.toString(QStringLiteral("yyyy-MM-dd")) +
                                 QStringLiteral(".csv"));
}

QString Collector::clientIdFor(const QString& folder)
{
    const QFileInfo info(folder);
    const QString path =
        info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("tqrx4-collector-%1-%2")
        .arg(defaultBenchName(), QString::fromLatin1(hash));
}

bool Collector::start(QString* error)
{
    auto fail = [&](const QString& why) {
        qCInfo(lcPublish, "Collector not started: %s", qUtf8Printable(why));
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(config_.folder))
        return fail(QStringLiteral("Cannot make the folder %1").arg(config_.folder));
    // Two collectors into one folder would each write half of the lines
    // and tell the benches the other half is missing.
    const QString lockFile = QDir(config_.folder).filePath(QStringLiteral(".collector"));
    {
        QFile f(lockFile);
        if (!f.exists() && !f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot write into the folder %1: %2")
                            .arg(config_.folder, f.errorString()));
    }
    if (folderLock_.acquire(lockFile) == RecordingLock::Result::Busy)
        return fail(QStringLiteral("Another collector is collecting into %1").arg(config_.folder));
    if (config_.clientId.isEmpty())
        config_.clientId = clientIdFor(config_.folder);
    maxOpenFiles_ = config_.maxOpenFiles;
    if (maxOpenFiles_ <= 0) {
        // Two per bench (the file and its lock), and room for the rest of the program.
        maxOpenFiles_ = std::clamp((openFileLimit() - 64) / 2, 4, 1000);
    }
    qCInfo(lcPublish, "Collecting %s/+/measurements from %s into %s",
           qUtf8Printable(config_.prefix), qUtf8Printable(config_.login.address.text()),
           logPath(config_.folder).constData());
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
    folderLock_.release();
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
    qCInfo(lcPublish, "Collector: %s", qUtf8Printable(withoutUserInfo(event)));
    std::lock_guard lock(mutex_);
    events_ << event;
}

void Collector::runThread()
{
    mqtt::Backoff backoff(config_.firstRetryMs, config_.lastRetryMs);
    int64_t attemptAt = 0, nextFlush = steadyMs() + config_.flushMs;
    int64_t nextRepeats = steadyMs() + config_.repeatSayMs;
    QString loggedWhy; // a broker that refuses again and again is logged once
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        const int64_t now = steadyMs();
        if (!client_ && now >= attemptAt) {
            connect();
            if (!client_) {
                attemptAt = steadyMs() + backoff.next();
                const QString why = linkText();
                if (why != loggedWhy)
                    qCInfo(lcPublish, "Collector: no connection to %s: %s",
                           qUtf8Printable(config_.login.address.text()),
                           qUtf8Printable(withoutUserInfo(why)));
                loggedWhy = why;
            }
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
                bool wasConnected = false;
                QString why;
                {
                    std::lock_guard lock(mutex_);
                    wasConnected = connected_;
                    why = linkText_;
                    connected_ = false;
                }
                // A connection taken again and again (another client with
                // this id) is said once, then counted.
                if (wasConnected)
                    sayOnce(QStringLiteral("lost/") + why,
                            QStringLiteral("Broker lost: %1").arg(why));
                else if (why != loggedWhy)
                    qCInfo(lcPublish, "Collector: no connection to %s: %s",
                           qUtf8Printable(config_.login.address.text()),
                           qUtf8Printable(withoutUserInfo(why)));
                loggedWhy = why;
                attemptAt = steadyMs() + backoff.next();
            } else {
                std::lock_guard lock(mutex_);
                if (connected_)
                    backoff.reset();
            }
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::clamp<int64_t>(attemptAt - steadyMs(), 1, 50)));
        }
        if (steadyMs() >= nextFlush) {
            flushAll();
            nextFlush = steadyMs() + config_.flushMs;
        }
        if (steadyMs() >= nextRepeats) {
            sayRepeats();
            nextRepeats = steadyMs() + config_.repeatSayMs;
        }
    }
    if (client_) {
        mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop(client_, 50, 1);
    }
    mqtt::deleteClient(client_);
    flushAll();
    for (auto& [name, b] : benches_)
        if (!b->file.close())
            say(QStringLiteral("Bench %1: lines not written to %2: %3")
                    .arg(b->name, b->fileName, b->file.errorString()));
    sayRepeats();
}

void Collector::connect()
{
    QString error;
    client_ = mqtt::newClient(config_.clientId, false, config_.login, this, &error, protocol_);
    if (!client_) {
        std::lock_guard lock(mutex_);
        linkText_ = error;
        return;
    }
    mosquitto_connect_v5_callback_set(client_, &Collector::onConnect);
    mosquitto_disconnect_v5_callback_set(client_, &Collector::onDisconnect);
    mosquitto_message_v5_callback_set(client_, &Collector::onMessage);
    mosquitto_property* props = nullptr;
    if (protocol_ == mqtt::Protocol::V5) // over 3.1.1 the broker's own rule keeps the session
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     kSessionExpirySeconds);
    const int rc = mosquitto_connect_bind_v5(
        client_, config_.login.address.host.toUtf8().constData(), config_.login.address.port,
        mqtt::kKeepAliveSeconds, nullptr, props);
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
    if (rc != 0 && mqtt::unsupportedProtocol(rc) && c->protocol_ == mqtt::Protocol::V5) {
        c->protocol_ = mqtt::Protocol::V311; // the next attempt speaks 3.1.1
        c->dropRequested_ = true;
        return;
    }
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
    // Over MQTT 3.1.1 a message's run is its topic's last level.
    mosquitto_subscribe_v5(
        m, nullptr,
        (prefix + (c->protocol_ == mqtt::Protocol::V5 ? "/+/measurements" : "/+/measurements/+"))
            .constData(),
        1, 0, nullptr);
    mosquitto_subscribe_v5(m, nullptr, (prefix + "/+/status").constData(), 1, 0, nullptr);
    // Benches that keep their lines until collected send again what this
    // collector has not written.
    const QByteArray hello = QByteArray::number(mqtt::steadyMs());
    // Retained, so that a bench connecting later knows a collector listens.
    mosquitto_publish_v5(m, nullptr, (prefix + "/_collector/online").constData(), int(hello.size()),
                         hello.constData(), 1, true, nullptr);
    for (auto& [name, b] : c->benches_)
        b->collectedDirty = true;
    {
        std::lock_guard lock(c->mutex_);
        c->connected_ = true;
        c->linkText_ = QStringLiteral("connected");
    }
    c->sayOnce(QStringLiteral("connected"),
               QStringLiteral("Connected to %1").arg(c->config_.login.address.text()));
}

void Collector::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*)
{
    auto* c = static_cast<Collector*>(self);
    c->dropRequested_ = true;
    std::lock_guard lock(c->mutex_);
    // A reason from the broker (another client with this id took the
    // session, the broker shuts down, ...) is said as its own.
    // libmosquitto tells the closed socket after the broker's reason.
    if (rc >= 0x80)
        c->linkText_ =
            QStringLiteral("the broker closed the connection: %1").arg(mqtt::reasonText(rc));
    else if (rc != 0 && c->connected_ &&
             !c->linkText_.startsWith(QLatin1String("the broker closed")))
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
    // Where a former run of the collector left this bench's runs: a line
    // "RUN RANGES" each (one number N, as an older collector wrote it, is 1-N).
    QFile state(QDir(config_.folder).filePath(name + QStringLiteral("/.collected")));
    if (state.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = state.read(1 << 20).split('\n');
        for (const QByteArray& line : lines) {
            const qsizetype space = line.indexOf(' ');
            if (space <= 0)
                continue;
            const QByteArray run = line.left(space);
            if (const std::optional<RunNumbers> numbers =
                    RunNumbers::fromText(line.mid(space + 1))) {
                Run& r = b->runs[run];
                r.written = r.onDisk = *numbers;
                r.counts.run = run;
                b->told = run + ' ' + QByteArray::number(qint64(numbers->unbrokenTo()));
            }
        }
    }
    Bench& ref = *b;
    benches_.emplace(name, std::move(b));
    return ref;
}

void Collector::handle(const mosquitto_message* message, const mqtt5__property* props)
{
    const QString topic = QString::fromUtf8(message->topic);
    QStringList levels = topic.split(QLatin1Char('/'));
    const QStringList prefixLevels = config_.prefix.split(QLatin1Char('/'));
    QString runInTopic; // PREFIX/BENCH/measurements/RUN, from a bench over MQTT 3.1.1
    if (levels.size() == prefixLevels.size() + 3 &&
        levels[prefixLevels.size() + 1] == QLatin1String("measurements"))
        runInTopic = levels.takeLast();
    if (levels.size() != prefixLevels.size() + 2)
        return;
    const QString name = levels[prefixLevels.size()];
    const QString leaf = levels.last();
    if (leaf != QLatin1String("status") && leaf != QLatin1String("measurements"))
        return;
    // The bench names a folder: nothing that climbs out of the collector's,
    // hides in it or stands for its own topics, and nothing no file system takes.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('_')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) ||
        name.size() > kLongestBench) {
        sayOnce(QStringLiteral("name"),
                QStringLiteral("Messages of a bench name that cannot name a folder "
                               "are not collected: \"%1\"")
                    .arg(excerpt(name, 40)));
        return;
    }
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    Bench& b = bench(name);
    if (leaf == QLatin1String("status")) {
        const QString status = excerpt(payload, 20);
        if (status != b.counts.status) {
            b.counts.status = status;
            say(QStringLiteral("Bench %1 %2").arg(name, status));
        }
    } else {
        handleLines(b, payload, runInTopic.isEmpty() ? userProperty(props, "run") : runInTopic);
    }
    publishCounts(b);
}

void Collector::reject(Bench& b, qint64 lines, const QString& why, const QByteArray& sample)
{
    b.counts.rejected += lines;
    sayOnce(QStringLiteral("rejected/") + b.name,
            QStringLiteral("Bench %1: lines not written (%2): %3")
                .arg(b.name, why, excerpt(sample, 60)));
}

void Collector::handleLines(Bench& b, const QByteArray& payload, const QString& runText)
{
    DecodedPayload decoded;
    QString error;
    if (!decodePayload(payload, decoded, &error)) {
        reject(b, std::max<qint64>(1, payload.count("\r\n") - 1),
               QStringLiteral("a message not understood"), error.toUtf8());
        return;
    }
    if (decoded.lines.empty())
        return;
    // The numbers a run reaches bound what it can send; without them a line
    // cannot be told from a forged or repeated one.
    if (!decoded.columns.number) {
        reject(b, qint64(decoded.lines.size()), QStringLiteral("no \"No.\" column"),
               decoded.lines.front().text);
        return;
    }
    const QByteArray runName = runText.toUtf8();
    const std::optional<QDateTime> start = runStart(runName);
    const int64_t bound =
        start ? highestPossibleNumber(*start, QDateTime::currentDateTimeUtc()) : 0;
    if (bound <= 0) {
        reject(b, qint64(decoded.lines.size()),
               start ? QStringLiteral("a run that has not started yet")
                     : QStringLiteral("no run of a bench"),
               runName);
        return;
    }
    Run& run = b.runs[runName];
    run.counts.run = runName;
    const int64_t now = steadyMs();
    if (run.firstMs < 0)
        run.firstMs = now;
    qint64 repeated = 0, missing = 0, filled = 0;
    int64_t gapAt = -1;
    for (const PayloadLine& line : decoded.lines) {
        ParsedLine parsed;
        const char* text = line.text.constData();
        if (!parseLine(text, text + line.text.size(), decoded.columns, parsed)) {
            reject(b, 1, QStringLiteral("not a line of the columns its header names"), line.text);
            continue;
        }
        if (line.number < 1 || line.number > bound) {
            reject(b, 1, QStringLiteral("a \"No.\" its run cannot have reached"), line.text);
            continue;
        }
        if (run.written.has(line.number)) {
            ++repeated;
            continue;
        }
        const int64_t highest = run.written.highest();
        if (line.number > highest) {
            run.grewMs = now;
            if (highest >= 0 && line.number > highest + 1) {
                missing += line.number - highest - 1;
                if (gapAt < 0)
                    gapAt = line.number;
            }
            if (b.growing != runName) {
                if (highest >= 0 && !b.growing.isEmpty() && ++b.turns == kInterleaveTurns) {
                    b.counts.interleaved = true;
                    say(QStringLiteral(
                            "Bench %1: runs %2 and %3 go on at once: two benches publish under "
                            "this name")
                            .arg(b.name, QString::fromLatin1(b.growing), excerpt(runName, 40)));
                }
                b.growing = runName;
            }
        } else {
            ++filled; // sent again into a gap
        }
        // The day of the line's own date, else of its arrival.
        QDate day = QDate::currentDate();
        if (decoded.columns.date)
            day = QDate(1970, 1, 1).addDays(parsed.unit / kMsPerDay);
        run.written.add(line.number);
        writeLine(b, fileName(config_.folder, b.name, day), line.text);
        ++run.counts.lines;
        ++b.counts.lines;
    }
    if (missing > 0)
        say(QStringLiteral("Bench %1: %2 lines missing before No. %3")
                .arg(b.name, QString::number(missing), QString::number(gapAt)));
    if (filled > 0)
        say(QStringLiteral("Bench %1: %2 missing lines arrived")
                .arg(b.name, QString::number(filled)));
    if (repeated > 0) {
        run.counts.repeated += repeated;
        b.counts.repeated += repeated;
        say(QStringLiteral("Bench %1: %2 repeated lines dropped")
                .arg(b.name, QString::number(repeated)));
    }
    run.counts.missing = run.written.missing();
    // The oldest runs are forgotten first.
    while (b.runs.size() > kRunsKept)
        b.runs.erase(b.runs.begin());
}

void Collector::writeLine(Bench& b, const QString& file, const QByteArray& text)
{
    if (file != b.fileName) {
        if (b.holding)
            closeFile(b);
        QDir().mkpath(QFileInfo(file).absolutePath());
        b.fileName = file;
    }
    if (!b.holding) {
        // Open files are bounded: the bench whose last line is oldest lets go of its file.
        int open = 0;
        Bench* oldest = nullptr;
        for (auto& [name, other] : benches_) {
            if (!other->holding)
                continue;
            ++open;
            if (!oldest || other->lastUse < oldest->lastUse)
                oldest = other.get();
        }
        if (oldest && open >= maxOpenFiles_)
            closeFile(*oldest);
    }
    // A line the disk refuses is held by the file and tried again; the next
    // flush says so, and nothing of it is confirmed to the bench until then.
    (void)b.file.append(file, QString::fromLocal8Bit(text) + QStringLiteral("\r\n"));
    b.holding = true;
    b.lastUse = ++useClock_;
    b.lastLineMs = steadyMs();
    b.stateDirty = true;
}

void Collector::closeFile(Bench& b)
{
    // What it holds goes to the disk first, so that what the bench is told stays true.
    if (!flushBench(b) || !b.file.close())
        return; // kept open, and tried again by the next flush
    b.file.closeOrGiveUp();
    b.holding = false;
}

void Collector::publishCounts(const Bench& b)
{
    BenchCounts counts = b.counts;
    counts.missing = 0;
    for (const auto& [name, run] : b.runs) {
        counts.runs.push_back(run.counts);
        counts.missing += run.counts.missing;
    }
    std::lock_guard lock(mutex_);
    auto it = std::find_if(counts_.begin(), counts_.end(),
                           [&](const BenchCounts& c) { return c.bench == b.name; });
    if (it == counts_.end())
        counts_.push_back(std::move(counts));
    else
        *it = std::move(counts);
}

bool Collector::flushBench(Bench& b)
{
    if (!b.stateDirty)
        return true;
    if (b.file.failing()) // the folder may have gone, or been in the way
        QDir().mkpath(QFileInfo(b.fileName).absolutePath());
    if (!b.file.flush() || !b.file.sync()) {
        sayOnce(QStringLiteral("write/") + b.name,
                QStringLiteral("Bench %1: cannot write %2: %3")
                    .arg(b.name, b.fileName, b.file.errorString()));
        return false; // nothing said to the bench of lines not on disk
    }
    QByteArray state;
    for (auto& [name, run] : b.runs) {
        run.onDisk = run.written;
        if (!run.onDisk.empty())
            state += name + ' ' + run.onDisk.text() + '\n';
    }
    QString error;
    if (!replaceFile(QDir(config_.folder).filePath(b.name + QStringLiteral("/.collected")), state,
                     &error, config_.stateSteps))
        sayOnce(QStringLiteral("state/") + b.name,
                QStringLiteral("Bench %1: cannot keep what was collected: %2").arg(b.name, error));
    b.stateDirty = false;
    return true;
}

void Collector::confirm(Bench& b)
{
    // A bench lets go of every record up to the run and number it is told,
    // and of every record of an older run: told up to the first gap of the
    // oldest run that has one, else of the oldest run that grew after a
    // later one began and may still be recording (the other bench under the
    // same name would lose its lines), else of the newest run.
    QByteArray text;
    const int64_t now = steadyMs();
    for (auto it = b.runs.begin(); it != b.runs.end(); ++it) {
        const Run& run = it->second;
        if (run.onDisk.empty())
            continue;
        text = it->first + ' ' + QByteArray::number(qint64(run.onDisk.unbrokenTo()));
        if (run.onDisk.hasGap())
            break;
        const bool recording =
            run.grewMs >= 0 && now - run.grewMs < kStillRecordingMs &&
            std::any_of(std::next(it), b.runs.end(), [&](const auto& later) {
                return later.second.firstMs >= 0 && run.grewMs > later.second.firstMs;
            });
        if (recording)
            break;
    }
    if (text.isEmpty() || (text == b.told && !b.collectedDirty))
        return;
    const QByteArray topic = (config_.prefix + QLatin1Char('/') + b.name).toUtf8() + "/collected";
    if (mosquitto_publish_v5(client_, nullptr, topic.constData(), int(text.size()),
                             text.constData(), 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
        b.told = text;
        b.collectedDirty = false;
    }
}

void Collector::flushAll()
{
    bool online = false;
    {
        std::lock_guard lock(mutex_);
        online = connected_;
    }
    const int64_t now = steadyMs();
    for (auto& [name, b] : benches_) {
        if (!flushBench(*b))
            continue; // one bench's failure holds up only its own lines
        if (b->holding && now - b->lastLineMs >= config_.idleCloseMs)
            closeFile(*b);
        if (online && client_)
            confirm(*b);
    }
}

void Collector::sayOnce(const QString& key, const QString& text)
{
    auto [it, added] = repeats_.try_emplace(key);
    if (added) {
        it->second.text = text;
        say(text);
    } else {
        ++it->second.unsaid;
    }
}

void Collector::sayRepeats()
{
    for (auto& [key, r] : repeats_) {
        if (r.unsaid > 0) {
            say(QStringLiteral("%1 (%2 times more)").arg(r.text).arg(r.unsaid));
            r.unsaid = 0;
        }
    }
}

} // namespace core
