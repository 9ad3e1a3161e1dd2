// What the main window leaves in the log file: the meter bound with its
// path, the messages sent to it and its confirmations, a recording's start
// and end with its line count; and the About window names the file.
#include "core/log/log_file.h"
#include "ui/main/form2.h"

#include "support/env_scope.h"
#include "support/meter_window.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using testing_support::waitFor;

QString logText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

qsizetype fileLines(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : -1;
}

// The window on the simulated meter, its log in a folder of the test's own.
class WindowLog : public testing_support::MeterWindow
{
  protected:
    void SetUp() override
    {
        MeterWindow::SetUp();
        ASSERT_TRUE(logDir.isValid());
        log = std::make_unique<core::LogFile>(core::LogFile::Options{});
        path = log->path();
        ASSERT_EQ(QFileInfo(path).absolutePath(), QFileInfo(logDir.path()).absoluteFilePath());
    }
    void TearDown() override
    {
        MeterWindow::TearDown();
        log.reset();
    }

    // The lines of the category that match `pattern` (after "category: ").
    QStringList said(const char* category, const QString& pattern) const
    {
        const QRegularExpression line(QStringLiteral(" (debug|info|warning|critical) %1: (%2)$")
                                          .arg(QLatin1String(category), pattern),
                                      QRegularExpression::MultilineOption);
        QStringList out;
        for (auto it = line.globalMatch(logText(path)); it.hasNext();)
            out << it.next().captured(2);
        return out;
    }

    QTemporaryDir logDir;
    testing_support::EnvScope logFolder{"TQRX4_LOG_DIR", QFile::encodeName(logDir.path())};
    std::unique_ptr<core::LogFile> log;
    QString path;
};

TEST_F(WindowLog, ConnectionRecordingAndSettingsWriteLeaveTheirLines)
{
    meter.plug();
    meter.start();
    start();
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion != 0.0f; }));
    const QString devicePath = QDir::toNativeSeparators(form->ActiveDevice->info().path);
    EXPECT_EQ(said("tqrx4.hid", QStringLiteral("TQ-KVAR bound at .*")),
              QStringList{QStringLiteral("TQ-KVAR bound at %1 (read-write; 1 of its kind listed)")
                              .arg(devicePath)});
    // The settings request on connecting, and the filter length's once they came.
    EXPECT_EQ(said("tqrx4.meter", QStringLiteral("Sent code .*")),
              (QStringList{QStringLiteral("Sent code 50 (length 1) to the meter"),
                           QStringLiteral("Sent code 49 (length 1) to the meter")}));

    const QString file = dir.filePath(QStringLiteral("logged.csv"));
    startRecording(file);
    ASSERT_TRUE(recordedAtLeast(30));
    stopRecording();
    const QString native = QDir::toNativeSeparators(file);
    EXPECT_EQ(said("tqrx4.files", QStringLiteral("Recording into .*")),
              (QStringList{QStringLiteral("Recording into %1").arg(native),
                           QStringLiteral("Recording into %1 ended: %2 lines written, 0 lost")
                               .arg(native)
                               .arg(fileLines(file))}));
    EXPECT_GE(fileLines(file), 30);

    // Not a line per measurement report: a few hundred reports went by.
    EXPECT_LT(logText(path).count(QLatin1Char('\n')), 20) << logText(path).toStdString();

    form->Btn_AdcSet->click();
    ASSERT_TRUE(
        waitFor([&] { return !said("tqrx4.meter", QStringLiteral("The meter.*")).isEmpty(); }));
    EXPECT_EQ(said("tqrx4.meter", QStringLiteral("Sent code 129 .*")),
              QStringList{QStringLiteral("Sent code 129 (length 63) to the meter")});
    EXPECT_EQ(said("tqrx4.meter", QStringLiteral("The meter.*")),
              QStringList{QStringLiteral("The meter confirmed code 129")});

    meter.unplug();
    ASSERT_TRUE(waitFor([&] { return form->IsConnected == 0; }));
    EXPECT_EQ(said("tqrx4.hid", QStringLiteral("TQ-KVAR at .*")),
              QStringList{QStringLiteral("TQ-KVAR at %1 gone").arg(devicePath)});
}

TEST_F(WindowLog, AboutNamesTheLogFileWholeAndSelectable)
{
    TForm2 about;
    ASSERT_NE(about.LabelLogFile, nullptr);
    EXPECT_EQ(about.LabelLogFile->text(), QDir::toNativeSeparators(path));
    EXPECT_TRUE(about.LabelLogFile->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The whole path shows, the Close button below it.
    EXPECT_GE(about.LabelLogFile->width(), about.LabelLogFile->sizeHint().width());
    EXPECT_LE(about.LabelLogFile->geometry().right(), about.width());
    EXPECT_GT(about.btn_Close->y(), about.LabelLogFile->geometry().bottom());
    EXPECT_EQ(about.findChild<QPushButton*>(QStringLiteral("btn_Close")), about.btn_Close);
}

} // namespace
