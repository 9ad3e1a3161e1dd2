// Device settings page: the settings backup file and the comparison of a
// settings file with the meter.
#include "ui/main/form1.h"

#include "core/files/file_open.h"
#include "core/files/file_replace.h"
#include "core/meter/protocol.h"
#include "core/meter/settings_file.h"
#include "ui/main/settings_compare.h"
#include "ui/widgets/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

const QString kSettingsFileFilter = QStringLiteral("Settings file (*.ini);;All files (*)");
// Bt_CompareSettingsFileClick reads up to one byte more than this, so a file of exactly 65536
// bytes passes and a longer one is noticed without reading it whole.
constexpr qint64 kMaxSettingsFileSize = 64 * 1024;

} // namespace

// Starts a fresh read and asks for a file name meanwhile. Whichever ends last, the reports or the
// dialog, leads to the write through writePendingBackup.
void TForm1::Bt_SaveSettingsFileClick()
{
    if (!SettingsReceived || IsConnected == 0) {
        dialogs().message(this, ui::Dialogs::Icon::Warning, QStringLiteral("Device settings"),
                          SettingsReceived
                              ? QStringLiteral("No meter connected: its settings cannot be read.")
                              : QStringLiteral("No settings have been read from the meter yet."));
        return;
    }
    // Set before the request goes out, so that its answer is counted even if it comes while the
    // dialog is open. With four reads done, the backup waits for the fifth.
    backupNeedsRead_ = settingsReads_ + 1;
    CommandByte[0] = core::SettingsRequest;
    SendData(CommandByte, 1);
    pendingBackup_ = ui::saveFileNameAskingToReplace(
        dialogs(), this, kSettingsFileFilter, ui::addingSuffixIfNone(QStringLiteral(".ini")));
    if (pendingBackup_.isEmpty())
        return;
    if (Label_status)
        Label_status->setText(QStringLiteral("Reading the meter's settings for the backup..."));
    // Writes at once if the read finished while the dialog was open; otherwise
    // onFilterLengthReport calls it again.
    writePendingBackup();
}

void TForm1::writePendingBackup()
{
    if (pendingBackup_.isEmpty() || settingsReads_ < backupNeedsRead_)
        return;
    // Emptied before the write, so one request gives one file and a report arriving during the
    // error box does not start it again.
    const QString path = std::exchange(pendingBackup_, QString());
    const QDateTime now = context_.clock ? context_.clock() : QDateTime::currentDateTime();
    const QByteArray text = core::settingsFileText(DeviceSettings, FirmwareVersion, now);
    // Not QSaveFile: on a full disk it can commit a cut file and report success.
    QString error;
    if (!core::replaceFile(path, text, &error)) {
        dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("Device settings"),
                          QStringLiteral("Cannot write the settings file\n%1\n%2")
                              .arg(QDir::toNativeSeparators(path), error));
        return;
    }
    if (Label_status)
        Label_status->setText(QStringLiteral("Settings saved to ") + QFileInfo(path).fileName());
}

// Reads and checks the file first and opens the comparison only if it parses. A refusal on the way
// leaves a comparison that is already open as it was.
void TForm1::Bt_CompareSettingsFileClick()
{
    auto refuse = [this](const QString& why) {
        dialogs().message(this, ui::Dialogs::Icon::Warning, QStringLiteral("Device settings"),
                          why + QStringLiteral("\nNothing was sent to the meter."));
    };
    if (!SettingsReceived) {
        refuse(QStringLiteral("No settings have been read from the meter yet."));
        return;
    }
    const QString path = dialogs().openFileName(this, kSettingsFileFilter);
    if (path.isEmpty())
        return;
    // Only a regular file: opening a pipe with no writer would hold up the whole window.
    QFile f;
    QString openError;
    if (!core::openRegularFile(f, path, &openError)) {
        refuse(QStringLiteral("Cannot read the settings file %1: %2")
                   .arg(QDir::toNativeSeparators(path), openError));
        return;
    }
    const QByteArray text = f.read(kMaxSettingsFileSize + 1);
    if (text.size() > kMaxSettingsFileSize) {
        refuse(
            QStringLiteral("%1 is too big to be a settings file.").arg(QFileInfo(path).fileName()));
        return;
    }
    const core::SettingsFileParse parsed = core::parseSettingsFile(text);
    if (!parsed.ok) {
        refuse(QStringLiteral("The settings file %1 cannot be used: %2.")
                   .arg(QFileInfo(path).fileName(), parsed.error));
        return;
    }
    // One comparison at a time: the earlier one is closed only now that the new file is known to
    // be usable.
    for (ui::SettingsCompare* old : findChildren<ui::SettingsCompare*>())
        old->close();
    ui::SettingsCompare::Link link;
    // The same messages and send path as the Save buttons.
    link.send = [this](const std::vector<uint8_t>& message) {
        // The copy and the length sent are both held to the size of CommandByte.
        std::memcpy(CommandByte, message.data(), std::min(message.size(), sizeof CommandByte));
        SendData(CommandByte, unsigned(std::min(message.size(), sizeof CommandByte)));
    };
    link.readBack = [this] {
        CommandByte[0] = core::SettingsRequest;
        SendData(CommandByte, 1);
    };
    // As a child of the form, the view is found by findChildren in the two report handlers, which
    // pass it the new values.
    auto* view = new ui::SettingsCompare(this, path, parsed.data, std::move(link));
    view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0);
    view->readMeter();
    view->show();
}
