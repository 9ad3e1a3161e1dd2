#include "core/log/log_file.h"

#include "core/log/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace core
{

namespace
{

// The file installed last writes; one installed before it (the program's,
// while a test installs its own) takes over again once it goes.
std::mutex installMutex;
LogFile* installed = nullptr;
// Set while this thread writes a line: a message raised by the writing
// itself (a file that refuses) goes on to `passOn` alone.
thread_local bool writing = false;
thread_local QtMessageHandler passOn = nullptr;

// Qt's numbers for the types are not in order of severity.
int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 2;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "warning";
}

QString rotated(const QString& path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

} // namespace

QString logFolder()
{
    const QString chosen = qEnvironmentVariable("TQRX4_LOG_DIR");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%: the log stays on this machine, as the program does.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TQRX4-PC");
#else
    // The XDG base directories: a relative XDG_STATE_HOME is to be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/TQRX4-PC");
#endif
}

QString logFilePath()
{
    return QDir(logFolder()).filePath(QStringLiteral("tqrx4-pc.log"));
}

std::optional<QtMsgType> logLevelNamed(const QString& name)
{
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        if (name == QLatin1String(levelName(type)))
            return type;
    return std::nullopt;
}

void setLogLevel(QtMsgType level)
{
    QStringList rules;
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg})
        rules << QStringLiteral("tqrx4.*.%1=%2")
                     .arg(QLatin1String(levelName(type)), severity(type) >= severity(level)
                                                              ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
}

LogFile::LogFile(Options options) : options_(std::move(options)), file_(std::make_unique<QFile>())
{
    std::lock_guard lock(installMutex);
    outer_ = installed;
    installed = this;
    previous_ = qInstallMessageHandler(&LogFile::handle);
}

LogFile::~LogFile()
{
    std::lock_guard lock(installMutex);
    installed = outer_;
    // Put back only over our own handler: one installed on top of it since
    // (a test's) stays.
    const QtMessageHandler current = qInstallMessageHandler(previous_);
    if (current != &LogFile::handle)
        qInstallMessageHandler(current);
}

QtMessageHandler LogFile::handlerBefore() const
{
    for (const LogFile* f = this; f; f = f->outer_)
        if (f->previous_ != &LogFile::handle)
            return f->previous_;
    return nullptr;
}

QString LogFile::installedPath()
{
    std::lock_guard lock(installMutex);
    return installed ? installed->path() : QString();
}

void LogFile::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (writing) {
        if (passOn)
            passOn(type, context, text);
        return;
    }
    const char* category = context.category ? context.category : "default";
    // One message, one line: no line end or terminal escape of a file name
    // reaches the file, nor standard error from our own categories.
    const QString shown = logLine(text);
    QtMsgType stderrLevel = QtWarningMsg;
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(installMutex);
        if (installed) {
            previous = installed->handlerBefore();
            stderrLevel = installed->options_.stderrLevel;
            const QDateTime now = QDateTime::currentDateTime();
            QByteArray line =
                now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
            line += ' ';
            line += levelName(type);
            line += ' ';
            line += category;
            line += ": ";
            line += shown.toUtf8();
            line += '\n'; // on Windows too: every editor there reads it now
            writing = true;
            passOn = previous;
            installed->write(line);
            writing = false;
        }
    }
    if (previous && severity(type) >= severity(stderrLevel)) {
        const bool ours = std::strncmp(category, "tqrx4.", 6) == 0;
        previous(type, context, ours ? shown : text);
    }
}

void LogFile::write(const QByteArray& line)
{
    if (!file_->isOpen() && !open(false))
        return;
    // One write per line on a file opened for appending: lines of two
    // instances of the program never mix within a line.
    if (file_->write(line) != line.size()) {
        fail(file_->errorString());
        return;
    }
    if (file_->size() >= options_.maxBytes)
        rotate();
}

bool LogFile::open(bool truncate)
{
    if (failed_)
        return false;
    const QString folder = QFileInfo(options_.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot make the folder ") + QDir::toNativeSeparators(folder));
        return false;
    }
    file_->setFileName(options_.path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (!file_->open(mode)) {
        fail(file_->errorString());
        return false;
    }
    return true;
}

void LogFile::rotate()
{
    file_->close();
    const QString& path = options_.path;
    QFile::remove(rotated(path, options_.keep));
    for (int n = options_.keep - 1; n >= 1; --n)
        QFile::rename(rotated(path, n), rotated(path, n + 1));
    // A file the system will not rename (open in another instance on
    // Windows) starts again empty: the log stays bounded either way.
    const bool moved = options_.keep > 0 && QFile::rename(path, rotated(path, 1));
    open(!moved);
}

void LogFile::fail(const QString& why)
{
    file_->close();
    if (failed_)
        return;
    failed_ = true;
    const QString note = QStringLiteral("Cannot write the log file %1 (%2); going on without it")
                             .arg(QDir::toNativeSeparators(options_.path), why);
    std::fprintf(stderr, "%s\n", logLine(note).toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace core
