#pragma once

#include <QString>

// An INI file in the Windows profile format ("[Section]" lines, then
// "key=value" lines). Nothing is cached: every read and write opens the file
// afresh, and a write rewrites the file keeping its other sections and keys.
// Section and key names compare without regard to case.
namespace core
{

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

    // Each returns false when the file could not be written (the folder is
    // created when missing).
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);

    // The integer rule on its own; false when `text` is not an integer.
    static bool parseInteger(const QString& text, int& out);

  private:
    QString path_;
};

} // namespace core
