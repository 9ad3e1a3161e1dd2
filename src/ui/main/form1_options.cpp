// Options file: the acquisition and chart choices kept between runs.
#include "ui/main/form1.h"

#include "core/files/options_file.h"
#include "ui/widgets/chart_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardPaths>

namespace
{

const QString kSection = QStringLiteral("Options");
const QString kFileNameKey = QStringLiteral("FileName");
const QString kDefaultFileName = QStringLiteral("pomiary.csv");

// One key of the file, in the order keys are read and written.
struct Option {
    const char* key;
    QCheckBox* TForm1::*check; // boolean kept by a check box
    QComboBox* TForm1::*list;  // integer: item index of a list
    int series;                // boolean: active state of a chart series (0..2)
    int fallback;
};

const Option kOptions[] = {
    {"Checkbox_PCAcquistion", &TForm1::Checkbox_PCAcquistion, nullptr, -1, 0},
    {"DataAcquistionSpeed", nullptr, &TForm1::ComboBox_AcquistionTime, -1, 0},
    {"FileName", nullptr, nullptr, -1, 0},
    {"SaveDate", &TForm1::Checkbox_SaveDate, nullptr, -1, 1},
    {"SaveTime", &TForm1::Checkbox_SaveTime, nullptr, -1, 1},
    {"SaveDataCnt", &TForm1::Checkbox_SaveDataCnt, nullptr, -1, 1},
    {"SaveDataSummary", &TForm1::Cb_SaveDataSummary, nullptr, -1, 0},
    {"SaveDataSens1", &TForm1::Cb_SaveDataSens1, nullptr, -1, 1},
    {"SaveDataSens2", &TForm1::Cb_SaveDataSens2, nullptr, -1, 0},
    {"ChartSeries1", nullptr, nullptr, 0, 1},
    {"ChartSeries2", nullptr, nullptr, 1, 0},
    {"ChartSeries3", nullptr, nullptr, 2, 0},
    {"TimeSize", nullptr, &TForm1::Cb_ChartTimeWindow, -1, 1},
    {"Sampling", nullptr, &TForm1::ComboB_ChartSampling, -1, 2},
};

} // namespace

QString TForm1::defaultConfigPath() const
{
    if (!context_.configPath.isEmpty())
        return context_.configPath;
    return standardConfigPath();
}

QString TForm1::standardConfigPath()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    // An installed copy keeps its options per user even where it could
    // write beside itself (run as root, or from a writable prefix).
    const QString dir = QFileInfo(exeDir).canonicalFilePath();
    bool installed = false;
#ifdef TQRX4_INSTALL_BINDIR
    installed = dir == QFileInfo(QStringLiteral(TQRX4_INSTALL_BINDIR)).canonicalFilePath();
#endif
#ifdef Q_OS_LINUX
    installed = installed || dir.startsWith(QLatin1String("/usr/")) ||
                dir.startsWith(QLatin1String("/opt/"));
#endif
#ifdef Q_OS_WIN
    // The installer puts its uninstaller beside the program; a copy unpacked
    // from the zip has none and keeps its options beside itself.
    installed =
        installed || QFileInfo::exists(QDir(exeDir).filePath(QStringLiteral("uninstall.exe")));
#endif
    if (!installed && QFileInfo(exeDir).isWritable())
        return QDir(exeDir).filePath(QStringLiteral("config.ini"));
    // An installed program cannot write beside itself; the user's config folder is made on write.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/config.ini");
}

void TForm1::loadOptions()
{
    ConfigPath = defaultConfigPath();
    // Read once for all keys: a large file read per key kept the window away for half a minute.
    const core::IniSnapshot ini(ConfigPath);
    optionsReadable_ = ini.readable();
    for (const Option& o : kOptions) {
        const QString key = QString::fromLatin1(o.key);
        if (key == kFileNameKey) {
            Edit_FileName->setText(ini.readString(kSection, key, kDefaultFileName));
        } else if (o.check) {
            // Set from code: no click handler runs (connected to `clicked`).
            (this->*o.check)->setChecked(ini.readBool(kSection, key, o.fallback != 0));
        } else if (o.list) {
            QComboBox* list = this->*o.list;
            const int index = ini.readInteger(kSection, key, o.fallback);
            if (list) {
                // The shell applies the chart lists afterwards through their handlers.
                const QSignalBlocker block(list);
                list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
            }
        } else {
            const bool active = ini.readBool(kSection, key, o.fallback != 0);
            if (Chart1)
                Chart1->setSeriesActive(o.series, active);
        }
    }
}

bool TForm1::saveOptions(QString* error)
{
    if (ConfigPath.isEmpty())
        ConfigPath = defaultConfigPath();
    core::IniFile ini(ConfigPath);
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // A file made read-only pins the options: it is left as it is.
    if (ini.readOnly())
        return fail(QStringLiteral("Options not saved: the options file is read-only: ") +
                    QDir::toNativeSeparators(ConfigPath));
    // A file that could not be read at start holds options this run never
    // saw: writing ours over it would lose them.
    if (!optionsReadable_ || !ini.readable())
        return fail(QStringLiteral("Cannot read options file, options not saved: ") +
                    QDir::toNativeSeparators(ConfigPath));
    QList<QPair<QString, QString>> values;
    for (const Option& o : kOptions) {
        const QString key = QString::fromLatin1(o.key);
        int value = o.fallback;
        if (key == kFileNameKey) {
            continue; // written when the file is chosen
        } else if (o.check) {
            value = (this->*o.check)->isChecked() ? 1 : 0;
        } else if (o.list) {
            QComboBox* list = this->*o.list;
            value = list ? list->currentIndex() : o.fallback;
        } else if (Chart1) {
            value = Chart1->seriesActive(o.series) ? 1 : 0;
        }
        values.append({key, QString::number(value)});
    }
    // The meter's units, for a review of its recording in a later run.
    if (const std::optional<core::ChannelUnits> meter = meterUnitsKnown())
        values += core::meterUnitsValues(*meter);
    // One rewrite: either every option is saved or the old file stays as it was.
    if (!ini.writeValues(kSection, values))
        return fail(QStringLiteral("Cannot write options file: ") +
                    QDir::toNativeSeparators(ConfigPath) + QStringLiteral("\n") +
                    ini.errorString());
    return true;
}

std::optional<core::ChannelUnits> TForm1::meterUnitsKnown() const
{
    if (!SettingsReceived)
        return std::nullopt;
    // Values the meter does not give keep those kept from an earlier run.
    const std::optional<core::ChannelUnits> kept = core::readMeterUnits(core::IniFile(ConfigPath));
    return core::meterUnits(DeviceSettings, kept.value_or(core::ChannelUnits{}));
}
