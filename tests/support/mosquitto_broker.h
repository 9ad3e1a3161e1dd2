#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <pwd.h>
#include <unistd.h>
#endif

namespace testing_support
{

// Debian's mosquitto on a free port of 127.0.0.1, with a configuration of
// the test's own in `dir`; stopped (killed when need be) by the destructor,
// never left running.
class MosquittoBroker
{
  public:
    struct Options {
        bool persistence = false;
        // user:password pairs; none: anonymous clients are let in.
        QStringList users;
        // TLS with this certificate and key (PEM files).
        QString certFile, keyFile;
        // Who may read and write which topics (mosquitto's acl_file).
        QString aclFile;
    };

    static QString binary()
    {
        const QString found = QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"),
            {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("mosquitto"))
                               : found;
    }
    static bool available() { return !binary().isEmpty(); }

    MosquittoBroker(QString dir, Options options)
        : dir_(std::move(dir)), options_(std::move(options))
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
    }
    ~MosquittoBroker() { kill(); }

    int port() const { return port_; }
    QString url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(options_.certFile.isEmpty() ? "mqtt" : "mqtts")
            .arg(port_);
    }

    // Starts it and waits until it takes connections.
    bool start()
    {
        if (!writeConfig())
            return false;
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QDir(dir_).filePath(QStringLiteral("broker.out")),
                                        QIODevice::Append);
        process_->start(binary(), {QStringLiteral("-c"),
                                   QDir(dir_).filePath(QStringLiteral("mosquitto.conf"))});
        if (!process_->waitForStarted(5000))
            return false;
        for (int i = 0; i < 200; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (s.waitForConnected(100))
                return true;
            if (process_->state() != QProcess::Running)
                return false;
            QThread::msleep(25);
        }
        return false;
    }
    // SIGTERM: a broker with persistence saves its sessions and messages.
    void stop()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(5000))
                kill();
        }
        process_.reset();
    }
    // SIGKILL: gone without a word, as a crash or a pulled plug.
    void kill()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

#ifdef Q_OS_UNIX
    // SIGSTOP / SIGCONT: a broker that holds its connections and answers
    // nothing, as one swapped out or stuck.
    void pause()
    {
        if (process_)
            ::kill(pid_t(process_->processId()), SIGSTOP);
    }
    void resume()
    {
        if (process_)
            ::kill(pid_t(process_->processId()), SIGCONT);
    }
#endif

  private:
    bool writeConfig()
    {
        QStringList conf;
#ifdef Q_OS_UNIX
        // Started as root, mosquitto would become the user "mosquitto", who
        // may not read the test's folder: it stays who started it.
        if (const passwd* pw = ::getpwuid(::getuid()))
            conf << QStringLiteral("user %1").arg(QString::fromLocal8Bit(pw->pw_name));
#endif
        conf << QStringLiteral("listener %1 127.0.0.1").arg(port_)
             << QStringLiteral("log_dest stdout") << QStringLiteral("log_type error")
             << QStringLiteral("log_type warning") << QStringLiteral("max_queued_messages 100000");
        if (options_.persistence)
            conf << QStringLiteral("persistence true")
                 << QStringLiteral("persistence_location %1/").arg(dir_)
                 << QStringLiteral("autosave_interval 1");
        if (options_.users.isEmpty()) {
            conf << QStringLiteral("allow_anonymous true");
        } else {
            const QString pw = QDir(dir_).filePath(QStringLiteral("passwords"));
            QFile::remove(pw);
            for (const QString& u : options_.users) {
                const QStringList up = u.split(QLatin1Char(':'));
                QStringList args;
                if (!QFile::exists(pw))
                    args << QStringLiteral("-c");
                args << QStringLiteral("-b") << pw << up.value(0) << up.value(1);
                if (QProcess::execute(QStringLiteral("mosquitto_passwd"), args) != 0)
                    return false;
            }
            conf << QStringLiteral("allow_anonymous false")
                 << QStringLiteral("password_file %1").arg(pw);
        }
        if (!options_.aclFile.isEmpty())
            conf << QStringLiteral("acl_file %1").arg(options_.aclFile);
        if (!options_.certFile.isEmpty())
            conf << QStringLiteral("certfile %1").arg(options_.certFile)
                 << QStringLiteral("keyfile %1").arg(options_.keyFile);
        QFile f(QDir(dir_).filePath(QStringLiteral("mosquitto.conf")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(conf.join(QLatin1Char('\n')).toUtf8() + '\n');
        return true;
    }

    QString dir_;
    Options options_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

} // namespace testing_support
