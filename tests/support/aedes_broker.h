#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>

#include <memory>

#ifndef TQRX4_AEDES_SCRIPT
#error "TQRX4_AEDES_SCRIPT must name tests/support/aedes_broker.mjs"
#endif

namespace testing_support
{

// Aedes, a broker of MQTT 3.1.1 only, on a free port of 127.0.0.1 (run by
// node from the folder scripts/install-deps installs it into, or from
// $TQRX4_AEDES_DIR); stopped by the destructor, never left running.
class AedesBroker
{
  public:
    static QString folder()
    {
        return qEnvironmentVariable("TQRX4_AEDES_DIR", QStringLiteral("/var/cache/tqrx4-aedes"));
    }
    static QString node() { return QStandardPaths::findExecutable(QStringLiteral("node")); }
    // Empty when it can run, else why not.
    static QString missing()
    {
        if (node().isEmpty())
            return QStringLiteral("node is not installed");
        if (!QFile::exists(QDir(folder()).filePath(QStringLiteral("node_modules/aedes/aedes.js"))))
            return QStringLiteral("Aedes is not installed in %1").arg(folder());
        return QString();
    }

    AedesBroker()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
    }
    ~AedesBroker() { stop(); }

    int port() const { return port_; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }

    // Starts it and waits until it takes connections.
    bool start()
    {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(node(),
                        {QStringLiteral(TQRX4_AEDES_SCRIPT), folder(), QString::number(port_)});
        if (!process_->waitForStarted(5000))
            return false;
        while (process_->waitForReadyRead(30000))
            if (process_->readAllStandardOutput().contains("listening"))
                return true;
        return false;
    }
    // Gone without a word: its sessions and messages with it (it keeps them in memory).
    void stop()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

  private:
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

} // namespace testing_support
