/*
 * Saves device settings as a commented INI text, reads such a text back, compares two sets of
 * settings and builds the write messages that turn one into the other. One table, settingFields,
 * drives all of it: each entry ties a file key to a DeviceSettings member, its kind and its group,
 * and the helpers switch on the kind. Parsing fills a private record and hands it over only when
 * every field was accepted. For writing, sameValue decides which groups differ, and each differing
 * group is sent as one whole message; unwritableValue tests the values of just those groups, so it
 * is meant to be asked before the messages are sent.
 */
#include "core/meter/settings_file.h"

#include "core/meter/settings_edit.h"

#include <QHash>
#include <QList>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace core
{

namespace
{

// The kind decides which member pointer of a Field is used, how its text is read and which note it
// gets. FilterLength is an int32 that must also be one of the listed sample counts.
enum class Kind { Float, Int32, Byte, Flag, FilterLength };

// One row of the table. Exactly one of the member pointers is set, to match the kind: `f` for
// Float, `i` for Int32 and FilterLength, `b` for Byte and Flag. The helpers use that pointer
// without testing it, so a mismatch would go through a null member pointer.
struct Field {
    SettingsGroup group;
    const char* key;
    Kind kind;
    float DeviceSettings::*f = nullptr;
    int32_t DeviceSettings::*i = nullptr;
    uint8_t DeviceSettings::*b = nullptr;
    int min = 0, max = 0;               // Byte: the values the page can send
    // The list needs an entry for each value up to `max`, because noteText checks the value only
    // against `min` and `max` before indexing.
    const char* const* items = nullptr; // Byte: item texts, index = value
};

// In these lists the position is the byte value stored in the settings, so reordering entries
// would put wrong names beside the values in files and comparisons.
const char* const kTorqueUnits[] = {"Nm", "Ncm"};
// The leading spaces are trimmed off by noteText.
const char* const kSpeedUnits[] = {" /sec", " /min", " /hour"};
const char* const kPositionUnits[] = {"counts", "revol", "deg"};
const char* const kInputModes[] = {"INPUT A-B", "INPUT A"};
// Fifteen entries, matching the range 0 to 14 that TriggerPeriod has in the table.
const char* const kPeriods[] = {"10 ms", "50 ms", "100 ms", "200 ms", "500 ms",
                                "1 s",   "2 s",   "5 s",    "10 s",   "30 s",
                                "1 min", "5 min", "15 min", "30 min", "1 h"};
const char* const kSources[] = {"Continuous", "IN1 on/ IN2 off", "IN1 high level", "Torque",
                                "Position"};
const char* const kPkSources[] = {"Position", "Torque"};
const char* const kBauds[] = {"19200", "38400", "57600", "115200"};
const char* const kDisplays[] = {"Torque",           "Position",    "Torque / position",
                                 "Data qcquisition", "Date / time", "Inputs / outputs"};

Field floatField(SettingsGroup g, const char* key, float DeviceSettings::*f)
{
    Field x{g, key, Kind::Float};
    x.f = f;
    return x;
}
Field byteField(SettingsGroup g, const char* key, uint8_t DeviceSettings::*b, int min, int max,
                const char* const* items = nullptr)
{
    Field x{g, key, Kind::Byte};
    x.b = b;
    x.min = min;
    x.max = max;
    x.items = items;
    return x;
}
Field flagField(SettingsGroup g, const char* key, uint8_t DeviceSettings::*b)
{
    Field x{g, key, Kind::Flag};
    x.b = b;
    return x;
}

using S = DeviceSettings;
using G = SettingsGroup;

// Every field of the settings, grouped by the write message that carries it.
const std::vector<Field>& settingFields()
{
    // Built once, on first use. The order counts: it is the order of lines in a saved file, of the
    // comparison rows and of the checks, so it decides which problem is reported first. Fields of
    // one group must stay together, or settingsFileText would open the same section twice.
    static const std::vector<Field> table = [] {
        std::vector<Field> t;
        // The key is part of the file format: after a rename, files holding the old key are
        // refused as incomplete. rangedField looks fields up by the same text, so a key changed
        // only here would lose its range.
        t.push_back(floatField(G::Adc, "AdcOffset", &S::AdcOffset));
        t.push_back(floatField(G::Adc, "AdcCoef", &S::AdcCoef));
        t.push_back(floatField(G::Adc, "AdcCalibOffset", &S::AdcCalibOffset));
        t.push_back(byteField(G::Adc, "AdcDecimalPoint", &S::AdcDecimalPoint, 0, 4));
        t.push_back(byteField(G::Adc, "TorqueUnit", &S::TorqueUnit, 0, 1, kTorqueUnits));
        Field filter{G::Adc, "AdcFilterLength", Kind::FilterLength};
        filter.i = &S::AdcFilterLength;
        t.push_back(filter);
        t.push_back(floatField(G::Encoder, "EncOffset", &S::EncOffset));
        t.push_back(floatField(G::Encoder, "EncCoef", &S::EncCoef));
        Field counts{G::Encoder, "CountsPerRevol", Kind::Int32};
        counts.i = &S::CountsPerRevol;
        t.push_back(counts);
        t.push_back(byteField(G::Encoder, "EncDecimalPoint", &S::EncDecimalPoint, 0, 4));
        t.push_back(byteField(G::Encoder, "SpeedUnit", &S::SpeedUnit, 0, 2, kSpeedUnits));
        t.push_back(flagField(G::Encoder, "PosAutoReset", &S::PosAutoReset));
        t.push_back(byteField(G::Encoder, "PositionUnit", &S::PositionUnit, 0, 2, kPositionUnits));
        t.push_back(byteField(G::Encoder, "EncInputMode", &S::EncInputMode, 0, 1, kInputModes));
        t.push_back(floatField(G::Trigger, "TriggerStart", &S::TriggerStart));
        t.push_back(floatField(G::Trigger, "TriggerStop", &S::TriggerStop));
        t.push_back(byteField(G::Trigger, "TriggerPeriod", &S::TriggerPeriod, 0, 14, kPeriods));
        t.push_back(byteField(G::Trigger, "TriggerSource", &S::TriggerSource, 0, 4, kSources));
        t.push_back(flagField(G::Trigger, "TriggerSaveToSD", &S::TriggerSaveToSD));
        t.push_back(byteField(G::Pk1, "Pk1Source", &S::Pk1Source, 0, 1, kPkSources));
        t.push_back(floatField(G::Pk1, "Pk1On", &S::Pk1On));
        t.push_back(floatField(G::Pk1, "Pk1Off", &S::Pk1Off));
        t.push_back(byteField(G::Pk2, "Pk2Source", &S::Pk2Source, 0, 1, kPkSources));
        t.push_back(floatField(G::Pk2, "Pk2On", &S::Pk2On));
        t.push_back(floatField(G::Pk2, "Pk2Off", &S::Pk2Off));
        // The lowest value is 1, not 0: writeMessage subtracts 1 to get a list index.
        t.push_back(byteField(G::Global, "ModbusAddress", &S::ModbusAddress, 1, 247));
        t.push_back(byteField(G::Global, "ModbusBaud", &S::ModbusBaud, 0, 3, kBauds));
        t.push_back(byteField(G::Global, "DefaultDisplay", &S::DefaultDisplay, 0, 5, kDisplays));
        return t;
    }();
    return table;
}

// Copying the bytes gives the bit pattern without breaking the aliasing rules, as a pointer cast
// would.
uint32_t floatBits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

float floatFromBits(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Padded to eight digits, which is the length readField insists on: 1.5 gives 0x3FC00000. Only the
// digits are put in upper case; the "0x" stays as it is.
QString hexBits(float v)
{
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(floatBits(v), 8, 16, QLatin1Char('0')).toUpper();
}

bool sameValue(const Field& x, const DeviceSettings& a, const DeviceSettings& b)
{
    switch (x.kind) {
    case Kind::Float:
        // Comparing bits makes a NaN equal to itself when its pattern is the same, and makes 0 and
        // -0 differ. With == it would be the other way round, and a NaN held on both sides would
        // count as a change.
        return floatBits(a.*x.f) == floatBits(b.*x.f);
    case Kind::Int32:
    case Kind::FilterLength:
        return a.*x.i == b.*x.i;
    case Kind::Byte:
        return a.*x.b == b.*x.b;
    case Kind::Flag:
        // Any nonzero byte means on, so 1 and 5 are the same flag and cause no write.
        return (a.*x.b != 0) == (b.*x.b != 0);
    }
    return false;
}

// The value as the file holds it (plain text) and its note (comment or item).
QString valueText(const Field& x, const DeviceSettings& s)
{
    switch (x.kind) {
    case Kind::Float: {
        const float v = s.*x.f;
        // INF or NAN as text would lose a NaN's exact pattern, so a value that is not finite is
        // stored as its bits. noteText does the reverse, so a line shows both forms: 1.5 is saved
        // as "1.5 ; 0x3FC00000".
        return std::isfinite(v) ? exactFloatText(v) : hexBits(v);
    }
    case Kind::Int32:
    case Kind::FilterLength:
        return QString::number(s.*x.i);
    case Kind::Byte:
        return QString::number(s.*x.b);
    case Kind::Flag:
        return QString::number(s.*x.b != 0 ? 1 : 0);
    }
    return {};
}

QString noteText(const Field& x, const DeviceSettings& s)
{
    switch (x.kind) {
    case Kind::Float: {
        const float v = s.*x.f;
        return std::isfinite(v) ? hexBits(v) : exactFloatText(v);
    }
    case Kind::FilterLength:
        // A sample counts as 10 ms, so 50 is noted as "500 ms". The product is taken in 64 bits
        // because a record can hold any int32, and a large one times 10 would overflow.
        return s.*x.i == 0 ? QStringLiteral("OFF")
                           : QStringLiteral("%1 ms").arg(qint64(s.*x.i) * 10);
    case Kind::Byte:
        // The record may hold a byte outside the list; it then gets no note instead of an index
        // past the end.
        if (x.items && s.*x.b >= x.min && s.*x.b <= x.max)
            return QString::fromLatin1(x.items[s.*x.b]).trimmed();
        return {};
    case Kind::Flag:
        return s.*x.b != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case Kind::Int32:
        return {};
    }
    return {};
}

bool isFilterLength(int32_t samples)
{
    // filterIndexFromSamples answers 0 both for 0 samples and for an unknown count, so 0 has to be
    // accepted separately.
    return samples == 0 || filterIndexFromSamples(samples) != 0;
}

template <typename T> bool parseInteger(const QString& text, T& out)
{
    const std::string s = text.toStdString();
    const char* first = s.data();
    const char* last = first + s.size();
    // std::from_chars does not take a leading plus sign, so one is skipped here.
    if (first != last && *first == '+')
        ++first;
    const auto r = std::from_chars(first, last, out);
    // The whole text must be used up: "12x" stops at the x and is refused, as are an empty text, a
    // lone "+" and a number that does not fit the type.
    return r.ec == std::errc() && r.ptr == last && first != last;
}

// Reads one field's text into `s`; an empty result means accepted.
QString readField(const Field& x, const QString& text, DeviceSettings& s)
{
    const QString key = QString::fromLatin1(x.key);
    const QString shown = key + QLatin1Char('=') + text;
    switch (x.kind) {
    case Kind::Float: {
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            bool ok = false;
            const uint32_t bits = text.mid(2).toUInt(&ok, 16);
            // The length test refuses a shortened pattern such as "0x3F8", which would otherwise
            // be read as a different, tiny number.
            if (!ok || text.size() != 10)
                return shown +
                       QStringLiteral(" is not a float32 bit pattern (0x and 8 hex digits)");
            s.*x.f = floatFromBits(bits);
            return {};
        }
        const std::string str = text.toStdString();
        float v = 0;
        const auto r = std::from_chars(str.data(), str.data() + str.size(), v);
        // Tested before the general failure so that a number like 1e39, which is well formed but
        // too large, gets its own message.
        if (r.ec == std::errc::result_out_of_range)
            return shown + QStringLiteral(" is out of range for a float32");
        if (r.ec != std::errc() || r.ptr != str.data() + str.size() || str.empty())
            return shown + QStringLiteral(" is not a number");
        s.*x.f = v;
        return {};
    }
    case Kind::Int32:
    case Kind::FilterLength: {
        int32_t v = 0;
        if (!parseInteger(text, v))
            return shown + QStringLiteral(" is not a whole number in the int32 range");
        // Without this test an unlisted count such as 7 would pass here and later be sent as 0,
        // since writeMessage goes through the list index.
        if (x.kind == Kind::FilterLength && !isFilterLength(v))
            return shown + QStringLiteral(" is out of range (not one of the filter lengths)");
        s.*x.i = v;
        return {};
    }
    case Kind::Byte:
    case Kind::Flag: {
        const int min = x.kind == Kind::Flag ? 0 : x.min;
        const int max = x.kind == Kind::Flag ? 1 : x.max;
        // Read as an int and narrowed only after the range test: 300 is refused, where a direct
        // conversion to a byte would give 44.
        int v = 0;
        if (!parseInteger(text, v))
            return shown + QStringLiteral(" is not a whole number");
        if (v < min || v > max)
            return shown + QStringLiteral(" is out of range (%1 to %2)").arg(min).arg(max);
        s.*x.b = uint8_t(v);
        return {};
    }
    }
    return shown;
}

// Item text for the comparison: the value with its list item where it has one.
QString rowText(const Field& x, const DeviceSettings& s, QChar decimalSep)
{
    // Shortest exact text keeps two different finite values apart in the comparison, even when
    // they differ only in the last bit.
    if (x.kind == Kind::Float)
        return exactFloatText(s.*x.f, decimalSep);
    const QString note = noteText(x, s);
    const QString value = x.kind == Kind::Flag ? QString() : valueText(x, s);
    if (x.kind == Kind::Flag)
        return note;
    // An item is shown as "2 (deg)" and a filter length as "50 (500 ms)"; a value without a note
    // stands alone.
    return note.isEmpty() ? value : value + QStringLiteral(" (") + note + QLatin1Char(')');
}

// Builds the complete message of one group from `f`, including the fields that did not change. The
// braces fill the config structs by position, and many neighbours share a type, so a reordered
// struct could still compile and send values in the wrong places.
std::vector<uint8_t> writeMessage(SettingsGroup g, const DeviceSettings& f)
{
    auto bytes = [](const auto& a) { return std::vector<uint8_t>(a.begin(), a.end()); };
    switch (g) {
    case G::Adc:
        // The builder takes a list index and turns it back into samples: 20 becomes index 4 and
        // then 20 again.
        return bytes(buildAdcConfig({f.AdcOffset, f.AdcCoef, f.AdcCalibOffset, f.AdcDecimalPoint,
                                     f.TorqueUnit, filterIndexFromSamples(f.AdcFilterLength)}));
    case G::Encoder:
        return bytes(
            buildEncoderConfig({f.EncOffset, f.EncCoef, f.CountsPerRevol, f.EncDecimalPoint,
                                f.SpeedUnit, f.PosAutoReset != 0, f.PositionUnit, f.EncInputMode}));
    case G::Trigger:
        return bytes(buildTriggerConfig({f.TriggerStart, f.TriggerStop, f.TriggerPeriod,
                                         f.TriggerSource, f.TriggerSaveToSD != 0}));
    case G::Pk1:
        return bytes(buildPkConfig(Pk1Config, {f.Pk1Source, f.Pk1On, f.Pk1Off}));
    case G::Pk2:
        return bytes(buildPkConfig(Pk2Config, {f.Pk2Source, f.Pk2On, f.Pk2Off}));
    case G::Global:
        // buildGlobalConfig expects a list index and adds 1 to it, so the address is lowered
        // first: 247 goes in as 246 and is sent as 247.
        return bytes(buildGlobalConfig({f.ModbusAddress - 1, f.ModbusBaud, f.DefaultDisplay}));
    }
    return {};
}

} // namespace

QString settingsGroupTitle(SettingsGroup g)
{
    switch (g) {
    case G::Adc:
        return QStringLiteral("0-10 V input config (torque)");
    case G::Encoder:
        return QStringLiteral("Enc. input config (position/speed)");
    case G::Trigger:
        return QStringLiteral("Measurement trigger");
    case G::Pk1:
        return QStringLiteral("Output PK1 config");
    case G::Pk2:
        return QStringLiteral("Output PK2 config");
    case G::Global:
        return QStringLiteral("Global settings");
    }
    return {};
}

// These names are part of the file format, used both to write and to find a section, so a change
// makes existing files unreadable. The titles above go into the file only as comments.
QString settingsGroupSection(SettingsGroup g)
{
    switch (g) {
    case G::Adc:
        return QStringLiteral("TorqueInput");
    case G::Encoder:
        return QStringLiteral("EncoderInput");
    case G::Trigger:
        return QStringLiteral("Trigger");
    case G::Pk1:
        return QStringLiteral("OutputPK1");
    case G::Pk2:
        return QStringLiteral("OutputPK2");
    case G::Global:
        return QStringLiteral("Global");
    }
    return {};
}

QString exactFloatText(float v, QChar decimalSep)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    char buf[64];
    // std::to_chars writes no terminating zero, so the length is taken from the returned pointer.
    // The output does not depend on the locale; the caller's decimal separator is put in
    // afterwards, and no digit grouping is added.
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back exactly
    QString s = QString::fromLatin1(buf, int(r.ptr - buf));
    if (decimalSep != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), decimalSep);
    return s;
}

QByteArray settingsFileText(const DeviceSettings& s, float firmwareVersion, const QDateTime& when)
{
    QString out;
    auto line = [&out](const QString& l) { out += l + QStringLiteral("\r\n"); };
    line(QStringLiteral("; TQ-RX4 device settings, saved by TQRX4-PC."));
    line(QStringLiteral(
        "; Decimal numbers read back to the same float32 exactly; its bits follow "
        "after the \";\". A float may also be given as its bits (0x and 8 hex digits)."));
    line(QStringLiteral("[File]"));
    // Must stand in the [File] section, where parseSettingsFile looks for it before it reads any
    // setting.
    line(QStringLiteral("FormatVersion=%1").arg(kSettingsFileFormatVersion));
    line(QStringLiteral("FirmwareVersion=%1").arg(double(firmwareVersion), 0, 'f', 2));
    // Converting to a fixed offset makes the ISO text carry that offset, such as +02:00; a plain
    // local time would be written without one.
    line(QStringLiteral("Saved=") +
         when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate));
    // No group has the number -1, so the first field opens its section too.
    int group = -1;
    for (const Field& x : settingFields()) {
        if (int(x.group) != group) {
            group = int(x.group);
            line(QString());
            line(QStringLiteral("; ") + settingsGroupTitle(x.group));
            line(QLatin1Char('[') + settingsGroupSection(x.group) + QLatin1Char(']'));
        }
        const QString note = noteText(x, s);
        line(QString::fromLatin1(x.key) + QLatin1Char('=') + valueText(x, s) +
             (note.isEmpty() ? QString() : QStringLiteral(" ; ") + note));
    }
    return out.toUtf8();
}

SettingsFileParse parseSettingsFile(const QByteArray& text)
{
    // Refuses the whole file at the first problem. Unknown keys and sections are ignored, while a
    // key given twice or a setting that is absent is an error, so no field silently keeps its
    // default.
    SettingsFileParse result;
    auto refuse = [&result](const QString& why) {
        result.ok = false;
        result.error = why;
        return result;
    };
    // section (lower case) -> key (lower case) -> value
    QHash<QString, QHash<QString, QString>> values;
    QString section;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        // Trimming also removes the carriage return left over from splitting at the line feed.
        const QString l = QString::fromUtf8(raw).trimmed();
        if (l.isEmpty() || l.startsWith(QLatin1Char(';')) || l.startsWith(QLatin1Char('#')))
            continue;
        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']'))) {
            section = l.mid(1, l.size() - 2).trimmed().toLower();
            continue;
        }
        const int eq = l.indexOf(QLatin1Char('='));
        // Skips a line without "=" or with nothing before it, without an error.
        if (eq <= 0)
            continue;
        const QString key = l.left(eq).trimmed();
        QString value = l.mid(eq + 1);
        // Everything from the first ";" on is a note, so a value cannot contain that character.
        // This is what removes the bits and item names that settingsFileText adds.
        const int comment = value.indexOf(QLatin1Char(';'));
        if (comment >= 0)
            value.truncate(comment);
        QHash<QString, QString>& sectionValues = values[section];
        // Keys are compared without regard to case. A section that appears twice continues the
        // same map, so a repeated key is noticed there as well.
        if (sectionValues.contains(key.toLower()))
            return refuse(key + QStringLiteral(" is given twice"));
        sectionValues.insert(key.toLower(), value.trimmed());
    }

    const QHash<QString, QString> file = values.value(QStringLiteral("file"));
    const auto version = file.constFind(QStringLiteral("formatversion"));
    if (version == file.constEnd())
        return refuse(QStringLiteral("FormatVersion is missing: not a device settings file"));
    int formatVersion = 0;
    // Checked before the settings, so that a file of another format is refused for its version and
    // not for some key it lacks.
    if (!parseInteger(*version, formatVersion) || formatVersion != kSettingsFileFormatVersion)
        return refuse(QStringLiteral("FormatVersion=%1 is not a known format version (this program "
                                     "reads %2)")
                          .arg(*version, QString::number(kSettingsFileFormatVersion)));
    // Informative only: a firmware version that is absent or not a number becomes 0 and does not
    // refuse the file.
    result.data.firmwareVersion = file.value(QStringLiteral("firmwareversion")).toFloat();
    result.data.saved = file.value(QStringLiteral("saved"));

    // Filled field by field and copied to the result only after the loop, so a refused file never
    // hands over half-read settings.
    DeviceSettings s;
    for (const Field& x : settingFields()) {
        const QString sectionName = settingsGroupSection(x.group);
        const QHash<QString, QString> group = values.value(sectionName.toLower());
        const auto it = group.constFind(QString::fromLatin1(x.key).toLower());
        if (it == group.constEnd())
            return refuse(QString::fromLatin1(x.key) + QStringLiteral(" is missing in [") +
                          sectionName + QLatin1Char(']'));
        const QString error = readField(x, *it, s);
        if (!error.isEmpty())
            return refuse(error);
    }
    result.data.settings = s;
    result.ok = true;
    return result;
}

std::vector<SettingsDiffRow> compareSettings(const DeviceSettings& meter,
                                             const DeviceSettings& file, QChar decimalSep)
{
    std::vector<SettingsDiffRow> rows;
    rows.reserve(settingFields().size());
    // Equal fields get a row too. The last member marks a difference and comes from sameValue, the
    // same test settingsWrites uses, so marked rows and written groups agree.
    for (const Field& x : settingFields())
        rows.push_back({x.group, QString::fromLatin1(x.key), rowText(x, meter, decimalSep),
                        rowText(x, file, decimalSep), !sameValue(x, meter, file)});
    return rows;
}

// The settings page's range of a field, where it has one.
static std::optional<SettingsField> rangedField(const char* key)
{
    using F = SettingsField;
    // PK1 and PK2 share one range for each threshold. A field listed here must be Float or Int32,
    // since unwritableValue reads any ranged field that is not a Float through its int32 pointer.
    static const struct {
        const char* key;
        F field;
    } table[] = {
        {"AdcOffset", F::TorqueOffset},
        {"AdcCoef", F::TorqueCoef},
        {"AdcCalibOffset", F::InputOffset},
        {"EncOffset", F::EncoderOffset},
        {"EncCoef", F::EncoderCoef},
        {"CountsPerRevol", F::CountsPerRevol},
        {"TriggerStart", F::TriggerStart},
        {"TriggerStop", F::TriggerStop},
        {"Pk1On", F::PkOn},
        {"Pk2On", F::PkOn},
        {"Pk1Off", F::PkOff},
        {"Pk2Off", F::PkOff},
    };
    for (const auto& r : table)
        if (std::strcmp(r.key, key) == 0)
            return r.field;
    return std::nullopt;
}

// Returns the first reason why the file's values cannot be written, or an empty string. Groups
// without a difference are not sent, so their values are not tested.
QString unwritableValue(const DeviceSettings& meter, const DeviceSettings& file)
{
    bool written[kSettingsGroupCount] = {};
    for (const SettingsWrite& w : settingsWrites(meter, file))
        written[int(w.group)] = true;
    for (const Field& x : settingFields()) {
        if (!written[int(x.group)])
            continue;
        const bool isFloat = x.kind == Kind::Float;
        // Uses exactFloatText for floats because valueText would show an infinite value as hex
        // bits instead of INF.
        const QString shown = QString::fromLatin1(x.key) + QLatin1Char('=') +
                              (isFloat ? exactFloatText(file.*x.f) : valueText(x, file));
        // Stands before the test for unchanged values on purpose: a group is sent whole, so a
        // value that is not finite is refused even when the meter already holds it.
        if (isFloat && !std::isfinite(file.*x.f))
            return shown + QStringLiteral(" is not a finite number");
        // A value the file changes is held to the page's range; one the
        // meter already holds goes back as it is.
        const std::optional<SettingsField> ranged = rangedField(x.key);
        if (!ranged || sameValue(x, meter, file))
            continue;
        QString problem = settingsRangeProblem(
            *ranged, isFloat ? double(file.*x.f) : double(file.*x.i), QLocale());
        // The range sentence ends in a full stop, which is cut off to fit this message.
        // CountsPerRevol=0 gives "CountsPerRevol=0 is out of range: Counts per revolution must be
        // from 1 to" and the upper limit in the default locale.
        if (!problem.isEmpty())
            return shown + QStringLiteral(" is out of range: ") + problem.chopped(1);
    }
    return {};
}

// One differing field is enough to send its group: if only Pk1Off changes, the result is a single
// PK1 message that also carries the file's source and On threshold. Equal settings give an empty
// list.
std::vector<SettingsWrite> settingsWrites(const DeviceSettings& meter, const DeviceSettings& file)
{
    bool differs[kSettingsGroupCount] = {};
    for (const Field& x : settingFields())
        if (!sameValue(x, meter, file))
            differs[int(x.group)] = true;
    std::vector<SettingsWrite> writes;
    // Messages come out in the numeric order of the groups, whatever the order of the table.
    for (int g = 0; g < kSettingsGroupCount; ++g)
        if (differs[g])
            writes.push_back({SettingsGroup(g), writeMessage(SettingsGroup(g), file)});
    return writes;
}

} // namespace core
