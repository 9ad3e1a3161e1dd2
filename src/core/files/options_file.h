#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// An INI file in the Windows profile format ("[Section]" lines, then
// "key=value" lines). IniFile caches nothing: every read and write opens the
// file afresh, and a write rewrites the file keeping its other sections and
// keys, and every line it does not change, byte for byte. IniSnapshot reads
// the file once for many keys. Section and key names compare without regard
// to case; values are UTF-8.
namespace core
{

// The keys of an INI file as read once: a large file is not read again for
// every key. Reads give what the file held when the snapshot was taken.
class IniSnapshot
{
  public:
    explicit IniSnapshot(const QString& path);

    // Text as stored (surrounding blanks trimmed); `fallback` when the key is missing.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    // Decimal, or hexadecimal after "0x"/"0X"; `fallback` when missing or not a number.
    int readInteger(const QString& section, const QString& key, int fallback) const;
    // Stored as an integer; anything but 0 is true.
    bool readBool(const QString& section, const QString& key, bool fallback) const;
    // False when the file exists but could not be read; reads then give the fallbacks.
    bool readable() const { return readable_; }

  private:
    std::optional<QString> find(const QString& section, const QString& key) const;

    struct Entry {
        qsizetype section; // index in sections_
        QByteArrayView key, value;
    };
    QByteArray bytes_; // the entries look into it
    QStringList sections_;
    std::vector<Entry> entries_;
    bool readable_ = true;
};

class IniFile
{
  public:
    explicit IniFile(QString path) : path_(std::move(path)) {}

    QString path() const { return path_; }

    // Text as stored (surrounding blanks trimmed); `fallback` when the key is missing.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    // Decimal, or hexadecimal after "0x"/"0X"; `fallback` when missing or not a number.
    int readInteger(const QString& section, const QString& key, int fallback) const;
    // Stored as an integer; anything but 0 is true.
    bool readBool(const QString& section, const QString& key, bool fallback) const;

    // False when the file exists but cannot be read (a folder, a read
    // error). Reads then give the fallbacks, and writes refuse, so that a
    // file that could not be read is never replaced by a shorter one.
    bool readable() const;

    // True when the file exists and its permissions allow no writing: the
    // user pinned it, and writes leave it alone.
    bool readOnly() const;

    // Each returns false, with errorString() set, when the file could not be
    // written (or is read-only); the old file is then left exactly as it
    // was. The folder is created when missing.
    [[nodiscard]] bool writeString(const QString& section, const QString& key,
                                   const QString& value);
    [[nodiscard]] bool writeInteger(const QString& section, const QString& key, int value);
    [[nodiscard]] bool writeBool(const QString& section, const QString& key, bool value);
    // Several keys of one section in one rewrite: all of them or none.
    [[nodiscard]] bool writeValues(const QString& section,
                                   const QList<QPair<QString, QString>>& values);

    // Why the last write failed.
    QString errorString() const { return error_; }

    // The integer rule on its own; false when `text` is not an integer.
    static bool parseInteger(const QString& text, int& out);

  private:
    QString path_;
    QString error_;
};

} // namespace core
