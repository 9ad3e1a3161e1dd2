#pragma once

#include "core/meter/protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

// Device settings backup files: the meter's settings as a readable INI text,
// read back with every field checked, compared field by field with what the
// meter holds, and turned into the settings write messages that make the
// meter hold the file's values.
namespace core
{

constexpr int kSettingsFileFormatVersion = 1;

// The six groups, in the order of their write messages.
enum class SettingsGroup { Adc, Encoder, Trigger, Pk1, Pk2, Global };
constexpr int kSettingsGroupCount = 6;

QString settingsGroupTitle(SettingsGroup g);   // as captioned on the settings page
QString settingsGroupSection(SettingsGroup g); // INI section name

struct SettingsFileData {
    DeviceSettings settings;
    float firmwareVersion = 0;
    QString saved; // date and time of saving, as written
};

// The file's text. Floats are written as the shortest decimal that reads
// back to the same float32, with their bits in hexadecimal in a comment;
// non-finite values as their bits.
QByteArray settingsFileText(const DeviceSettings& s, float firmwareVersion, const QDateTime& when);

// Reads a settings file. On refusal `error` names the field (or the format
// version) and `data` is meaningless.
struct SettingsFileParse {
    bool ok = false;
    QString error;
    SettingsFileData data;
};
SettingsFileParse parseSettingsFile(const QByteArray& text);

// One field of the comparison; the texts show exact values (floats as the
// shortest text that reads back to the same float, lists with their item).
struct SettingsDiffRow {
    SettingsGroup group;
    QString field;
    QString meter;
    QString file;
    bool differs = false;
};
std::vector<SettingsDiffRow> compareSettings(const DeviceSettings& meter,
                                             const DeviceSettings& file, QChar decimalSep);

// The write messages that give the meter the file's values, one per group
// with a difference, in group order, built as the Save buttons build them.
struct SettingsWrite {
    SettingsGroup group;
    std::vector<uint8_t> message;
};
std::vector<SettingsWrite> settingsWrites(const DeviceSettings& meter, const DeviceSettings& file);

// Why the file's values cannot be written: the first float of a group that
// settingsWrites() would write which is no finite number (a backup of a
// meter that held one, or "nan" typed into the file), or a value the file
// changes beyond the range the settings page allows, as the page refuses
// them too; empty when they can.
QString unwritableValue(const DeviceSettings& meter, const DeviceSettings& file);

// Exact float text: shortest round-trip decimal ("1.23456", "-0", "1e+20").
QString exactFloatText(float v, QChar decimalSep = QLatin1Char('.'));

} // namespace core
