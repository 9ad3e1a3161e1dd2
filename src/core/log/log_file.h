#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QFile;

// The log file a user can send: every message that passes the category
// filter, one line each, in the user's state folder, bounded in size.
namespace core
{

// The folder of the log: TQRX4_LOG_DIR when set; on Windows the local
// application-data folder's TQRX4-PC, elsewhere $XDG_STATE_HOME/TQRX4-PC
// (~/.local/state/TQRX4-PC).
QString logFolder();
// logFolder()'s tqrx4-pc.log.
QString logFilePath();

// "debug", "info", "warning", "critical"; nullopt for any other name.
std::optional<QtMsgType> logLevelNamed(const QString& name);
// Makes the tqrx4 categories log from `level` up. QT_LOGGING_RULES, being
// Qt's own, still apply on top of it.
void setLogLevel(QtMsgType level);

// Installed as Qt's message handler while it exists; the handler before it
// (standard error) is restored afterwards. One made while another exists
// takes over until it goes. Messages are written to the file
// as they come, from any thread, as
//   2025-05-20T14:00:00.123+02:00 info tqrx4.hid: text
// Past `maxBytes` the file becomes tqrx4-pc.log.1 (.1 becomes .2 and so on,
// `keep` old files kept). The handler before it gets warnings and above, as
// Qt's default setting shows them, or from `stderrLevel` up when the user
// asked for more; a file that cannot be written is said there once and the
// program goes on.
class LogFile
{
  public:
    struct Options {
        QString path = logFilePath();
        qint64 maxBytes = 1024 * 1024;
        int keep = 3;
        QtMsgType stderrLevel = QtWarningMsg;
    };
    explicit LogFile(Options options);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    QString path() const { return options_.path; }

    // The file of the handler installed now; empty when none is.
    static QString installedPath();

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    // The handler messages go on to: the first before a LogFile's own.
    QtMessageHandler handlerBefore() const;
    void write(const QByteArray& line);
    bool open(bool truncate);
    void rotate();
    void fail(const QString& why);

    Options options_;
    LogFile* outer_ = nullptr; // installed before this one
    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QFile> file_;
    bool failed_ = false; // said once; the program goes on without the file
};

} // namespace core
