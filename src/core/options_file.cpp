#include "core/options_file.h"

#include "core/file_replace.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace core
{
namespace
{

// The file's lines, each with its own line end, so that lines a write does
// not change go back byte for byte. A missing file has no lines; nullopt when
// the file exists but cannot be read.
std::optional<QByteArrayList> readLines(const QString& path, QString* error = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return QByteArrayList();
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    QByteArrayList lines;
    qsizetype start = 0;
    while (start < all.size()) {
        const qsizetype nl = all.indexOf('\n', start);
        const qsizetype end = nl < 0 ? all.size() : nl + 1;
        lines << all.mid(start, end - start);
        start = end;
    }
    return lines;
}

// The line without its line end, and without a UTF-8 byte order mark at the
// start of the file.
QByteArray body(const QByteArrayList& lines, qsizetype i)
{
    QByteArray b = lines[i];
    while (b.endsWith('\n') || b.endsWith('\r'))
        b.chop(1);
    if (i == 0 && b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    return b;
}

// "[name]" -> name; nullopt for any other line.
std::optional<QString> sectionName(const QByteArray& line)
{
    const QByteArray t = line.trimmed();
    if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']'))
        return std::nullopt;
    return QString::fromUtf8(t.mid(1, t.size() - 2).trimmed());
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the key's line within the section, or -1; `sectionEnd` gets the
// index after the section's last key line (-1 when the section is missing).
qsizetype findKey(const QByteArrayList& lines, const QString& section, const QString& key,
                  qsizetype* sectionEnd = nullptr)
{
    bool inSection = false;
    qsizetype end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray b = body(lines, i);
        if (const auto name = sectionName(b)) {
            inSection = sameName(*name, section);
            if (inSection)
                end = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = b.indexOf('=');
        if (eq < 0)
            continue;
        end = i + 1;
        if (sameName(QString::fromUtf8(b.left(eq).trimmed()), key))
            return i;
    }
    if (sectionEnd)
        *sectionEnd = end;
    return -1;
}

std::optional<QString> findValue(const QString& path, const QString& section, const QString& key)
{
    const std::optional<QByteArrayList> lines = readLines(path);
    if (!lines)
        return std::nullopt;
    const qsizetype i = findKey(*lines, section, key);
    if (i < 0)
        return std::nullopt;
    const QByteArray b = body(*lines, i);
    return QString::fromUtf8(b.mid(b.indexOf('=') + 1).trimmed());
}

// The line end a new line takes: that of the line before it, else CR LF.
QByteArray lineEndOf(const QByteArray& line)
{
    if (line.endsWith("\r\n"))
        return "\r\n";
    if (line.endsWith('\n'))
        return "\n";
    return "\r\n";
}

} // namespace

bool IniFile::parseInteger(const QString& text, int& out)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(t).mid(2);
        if (digits.isEmpty() || digits.front() == u'+' || digits.front() == u'-')
            return false;
        // Hex covers all 32 bits, as the profile functions read it.
        const uint v = digits.toUInt(&ok, 16);
        if (ok)
            out = int(v);
        return ok;
    }
    const int v = t.toInt(&ok, 10);
    if (ok)
        out = v;
    return ok;
}

bool IniFile::readable() const
{
    return readLines(path_).has_value();
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const
{
    return findValue(path_, section, key).value_or(fallback);
}

int IniFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    const std::optional<QString> text = findValue(path_, section, key);
    int v = fallback;
    if (!text || !parseInteger(*text, v))
        return fallback;
    return v;
}

bool IniFile::readBool(const QString& section, const QString& key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::writeValues(const QString& section, const QList<QPair<QString, QString>>& values)
{
    QString readError;
    std::optional<QByteArrayList> read = readLines(path_, &readError);
    if (!read) {
        // What cannot be read cannot be rewritten without losing it.
        error_ = QStringLiteral("The file cannot be read: ") + readError;
        return false;
    }
    QByteArrayList& lines = *read;
    for (const auto& [key, value] : values) {
        const QByteArray entry = (key + u'=' + value).toUtf8();
        qsizetype sectionEnd = -1;
        const qsizetype i = findKey(lines, section, key, &sectionEnd);
        if (i >= 0) {
            lines[i] = entry + lineEndOf(lines[i]);
            continue;
        }
        if (!lines.isEmpty() && !lines.last().endsWith('\n'))
            lines.last() += "\r\n";
        if (sectionEnd >= 0) {
            lines.insert(sectionEnd, entry + lineEndOf(lines[sectionEnd - 1]));
        } else {
            lines << (u'[' + section + u']').toUtf8() + "\r\n" << entry + "\r\n";
        }
    }

    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath())) {
        error_ = QStringLiteral("Cannot create folder ") +
                 QDir::toNativeSeparators(info.absolutePath());
        return false;
    }
    QString writeError;
    if (!replaceFile(path_, lines.join(), &writeError)) {
        error_ = writeError;
        return false;
    }
    error_.clear();
    return true;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    return writeValues(section, {{key, value}});
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace core
