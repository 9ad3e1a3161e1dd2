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

// The line end new lines take: that of the line before (`before`), else the
// file's first, else CR LF; a file kept with LF alone stays so.
QByteArray lineEndFor(const QByteArrayList& lines, qsizetype before)
{
    auto endOf = [](const QByteArray& line) -> QByteArray {
        if (line.endsWith("\r\n"))
            return "\r\n";
        if (line.endsWith('\n'))
            return "\n";
        return {};
    };
    if (before >= 0 && before < lines.size()) {
        const QByteArray e = endOf(lines[before]);
        if (!e.isEmpty())
            return e;
    }
    for (const QByteArray& line : lines) {
        const QByteArray e = endOf(line);
        if (!e.isEmpty())
            return e;
    }
    return "\r\n";
}

QString snapshotKey(const QString& section, const QString& key)
{
    return section.toLower() + u'\n' + key.toLower();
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

IniSnapshot::IniSnapshot(const QString& path)
{
    const std::optional<QByteArrayList> lines = readLines(path);
    readable_ = lines.has_value();
    if (!lines)
        return;
    QString section;
    bool inSection = false;
    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QByteArray b = body(*lines, i);
        if (const auto name = sectionName(b)) {
            section = *name;
            inSection = true;
            continue;
        }
        const qsizetype eq = b.indexOf('=');
        if (!inSection || eq < 0)
            continue;
        // The first of a key given twice counts, as for a write.
        const QString k = snapshotKey(section, QString::fromUtf8(b.left(eq).trimmed()));
        if (!values_.contains(k))
            values_.insert(k, QString::fromUtf8(b.mid(eq + 1).trimmed()));
    }
}

QString IniSnapshot::readString(const QString& section, const QString& key,
                                const QString& fallback) const
{
    return values_.value(snapshotKey(section, key), fallback);
}

int IniSnapshot::readInteger(const QString& section, const QString& key, int fallback) const
{
    const auto it = values_.constFind(snapshotKey(section, key));
    int v = fallback;
    if (it == values_.cend() || !IniFile::parseInteger(*it, v))
        return fallback;
    return v;
}

bool IniSnapshot::readBool(const QString& section, const QString& key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::readable() const
{
    return readLines(path_).has_value();
}

bool IniFile::readOnly() const
{
    const QFileInfo info(path_);
    if (!info.exists() || info.isDir())
        return false;
    // The bits, not only access(): a super-user may write any file, yet a
    // file with no write permission was pinned on purpose.
    const QFile::Permissions any = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !(info.permissions() & any) || !info.isWritable();
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const
{
    return IniSnapshot(path_).readString(section, key, fallback);
}

int IniFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    return IniSnapshot(path_).readInteger(section, key, fallback);
}

bool IniFile::readBool(const QString& section, const QString& key, bool fallback) const
{
    return IniSnapshot(path_).readBool(section, key, fallback);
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
    if (readOnly()) {
        error_ = QStringLiteral("The file is read-only.");
        return false;
    }
    QByteArrayList& lines = *read;
    for (const auto& [key, value] : values) {
        const QByteArray entry = (key + u'=' + value).toUtf8();
        qsizetype sectionEnd = -1;
        const qsizetype i = findKey(lines, section, key, &sectionEnd);
        if (i >= 0) {
            lines[i] = entry + lineEndFor(lines, i);
            continue;
        }
        if (!lines.isEmpty() && !lines.last().endsWith('\n'))
            lines.last() += lineEndFor(lines, -1);
        if (sectionEnd >= 0) {
            lines.insert(sectionEnd, entry + lineEndFor(lines, sectionEnd - 1));
        } else {
            const QByteArray end = lineEndFor(lines, -1);
            lines << (u'[' + section + u']').toUtf8() + end << entry + end;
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
