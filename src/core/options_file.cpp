#include "core/options_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace core
{
namespace
{

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (QString& l : lines) {
        if (l.endsWith(u'\r'))
            l.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "[name]" -> name; nullopt for any other line.
std::optional<QString> sectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith(u'[') || !t.endsWith(u']'))
        return std::nullopt;
    return t.mid(1, t.size() - 2).trimmed();
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the key's line within the section, or -1; `sectionEnd` gets the
// index after the section's last key line (-1 when the section is missing).
qsizetype findKey(const QStringList& lines, const QString& section, const QString& key,
                  qsizetype* sectionEnd = nullptr)
{
    bool inSection = false;
    qsizetype end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i])) {
            inSection = sameName(*name, section);
            if (inSection)
                end = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = lines[i].indexOf(u'=');
        if (eq < 0)
            continue;
        end = i + 1;
        if (sameName(lines[i].left(eq).trimmed(), key))
            return i;
    }
    if (sectionEnd)
        *sectionEnd = end;
    return -1;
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

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const
{
    const QStringList lines = readLines(path_);
    const qsizetype i = findKey(lines, section, key);
    if (i < 0)
        return fallback;
    return lines[i].mid(lines[i].indexOf(u'=') + 1).trimmed();
}

int IniFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    const QStringList lines = readLines(path_);
    const qsizetype i = findKey(lines, section, key);
    int v = fallback;
    if (i < 0 || !parseInteger(lines[i].mid(lines[i].indexOf(u'=') + 1), v))
        return fallback;
    return v;
}

bool IniFile::readBool(const QString& section, const QString& key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    QStringList lines = readLines(path_);
    const QString entry = key + u'=' + value;
    qsizetype sectionEnd = -1;
    const qsizetype i = findKey(lines, section, key, &sectionEnd);
    if (i >= 0) {
        lines[i] = entry;
    } else if (sectionEnd >= 0) {
        lines.insert(sectionEnd, entry);
    } else {
        lines << u'[' + section + u']' << entry;
    }

    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Written to a new file and renamed, so a failed write leaves the old options intact.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    return f.commit();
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
