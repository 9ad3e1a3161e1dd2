// Where the options file lives on Windows.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "ui/main/form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace
{

// A copy unpacked from the zip keeps config.ini beside the program; the
// installed one (its uninstaller beside it) keeps it in the user's
// application-data folder, which survives an uninstall and a new version.
TEST(WindowsOptionsFolder, BesideTheProgramUnlessInstalled)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString uninstaller = programDir.filePath(QStringLiteral("uninstall.exe"));
    ASSERT_FALSE(QFile::exists(uninstaller));
    EXPECT_EQ(TForm1::standardConfigPath(), programDir.filePath(QStringLiteral("config.ini")));

    {
        QFile marker(uninstaller);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    const QString installed = TForm1::standardConfigPath();
    QFile::remove(uninstaller);
    EXPECT_EQ(installed, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                             QStringLiteral("/config.ini"));
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_TRUE(installed.startsWith(appData + QLatin1Char('/'), Qt::CaseInsensitive))
        << installed.toStdString() << " not under " << appData.toStdString();
}

} // namespace
#endif
