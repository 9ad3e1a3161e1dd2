#include "core/files/options_file.h"

#include "core/files/file_replace.h"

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

// A line without its line end, and without a UTF-8 byte order mark when it
// is the file's first.
QByteArrayView body(QByteArrayView line, bool first)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (first && line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    return line;
}

QByteArrayView body(const QByteArrayList& lines, qsizetype i)
{
    return body(lines[i], i == 0);
}

// "[name]" -> name; nullopt for any other line.
std::optional<QString> sectionName(QByteArrayView line)
{
    const QByteArrayView t = line.trimmed();
    if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']'))
        return std::nullopt;
    return QString::fromUtf8(t.sliced(1, t.size() - 2).trimmed());
}

// "key=value" -> the key, trimmed; empty for any other line.
QByteArrayView keyOf(QByteArrayView line, qsizetype* eq = nullptr)
{
    const qsizetype at = line.indexOf('=');
    if (eq)
        *eq = at;
    return at < 0 ? QByteArrayView() : line.first(at).trimmed();
}

bool sameKey(QByteArrayView stored, const QByteArray& wanted)
{
    return stored.size() == wanted.size() &&
           qstrnicmp(stored.data(), stored.size(), wanted.constData(), wanted.size()) == 0;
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
    const QByteArray wanted = key.toUtf8();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView b = body(lines, i);
        if (const auto name = sectionName(b)) {
            inSection = sameName(*name, section);
            if (inSection)
                end = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        qsizetype eq = -1;
        const QByteArrayView k = keyOf(b, &eq);
        if (eq < 0)
            continue;
        end = i + 1;
        if (sameKey(k, wanted))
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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        readable_ = !QFileInfo::exists(path);
        return;
    }
    bytes_ = f.readAll();
    readable_ = f.error() == QFileDevice::NoError;
    if (!readable_) {
        bytes_.clear();
        return;
    }
    // One pass, no copies: a file of a hundred megabytes is read in moments.
    qsizetype section = -1;
    for (qsizetype start = 0; start < bytes_.size();) {
        const qsizetype nl = bytes_.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes_.size() : nl + 1;
        const QByteArrayView b =
            body(QByteArrayView(bytes_).sliced(start, end - start), start == 0);
        start = end;
        if (const auto name = sectionName(b)) {
            sections_.append(*name);
            section = sections_.size() - 1;
            continue;
        }
        qsizetype eq = -1;
        const QByteArrayView key = keyOf(b, &eq);
        if (section >= 0 && eq >= 0)
            entries_.push_back({section, key, b.sliced(eq + 1).trimmed()});
    }
}

std::optional<QString> IniSnapshot::find(const QString& section, const QString& key) const
{
    const QByteArray wanted = key.toUtf8();
    std::vector<bool> inSection(std::size_t(sections_.size()));
    for (qsizetype i = 0; i < sections_.size(); ++i)
        inSection[std::size_t(i)] = sameName(sections_[i], section);
    // The first of a key given twice counts, as for a write.
    for (const Entry& e : entries_)
        if (inSection[std::size_t(e.section)] && sameKey(e.key, wanted))
            return QString::fromUtf8(e.value);
    return std::nullopt;
}

QString IniSnapshot::readString(const QString& section, const QString& key,
                                const QString& fallback) const
{
    return find(section, key).value_or(fallback);
}

int IniSnapshot::readInteger(const QString& section, const QString& key, int fallback) const
{
    const std::optional<QString> text = find(section, key);
    int v = fallback;
    if (!text || !IniFile::parseInteger(*text, v))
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
        error_ =
            QStringLiteral("Cannot create folder ") + QDir::toNativeSeparators(info.absolutePath());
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
