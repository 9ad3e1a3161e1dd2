// Files on Windows' terms: replacing a file another program holds open or
// that is marked read-only, line ends, and paths with letters outside ASCII
// and with drive letters.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "core/analysis/recording_reader.h"
#include "core/files/file_replace.h"
#include "core/files/measurement_file.h"
#include "core/files/options_file.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace
{

using testing_support::storeBytes;
using testing_support::storedBytes;

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

// Another program holding the file open for reading, with or without
// letting it be deleted: the replace either happens whole or fails with the
// old bytes kept and an error said, and leaves no new file behind; the
// other program reads the old bytes either way. (Which of the two happens
// depends on the file system and the Windows version.)
TEST(WindowsFileReplace, FileHeldOpenElsewhereIsReplacedWholeOrNotAtAll)
{
    for (DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                        DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
        SCOPED_TRACE(share & FILE_SHARE_DELETE ? "deleting shared" : "deleting not shared");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("options.ini"));
        ASSERT_TRUE(storeBytes(path, "old\r\n"));
        HANDLE other = CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);

        QString error;
        const bool replaced = core::replaceFile(path, "new\r\n", &error);
        EXPECT_EQ(error.isEmpty(), replaced) << error.toStdString();
        char seen[16] = {};
        DWORD n = 0;
        EXPECT_TRUE(ReadFile(other, seen, sizeof seen, &n, nullptr));
        EXPECT_EQ(QByteArray(seen, int(n)), "old\r\n");
        CloseHandle(other);
        EXPECT_EQ(storedBytes(path), replaced ? "new\r\n" : "old\r\n");
        EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("options.ini")});
    }
}

// A file marked read-only is left as it is, whatever the file system would
// allow, and the error says why.
TEST(WindowsFileReplace, ReadOnlyFileIsLeftAsItIs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    ASSERT_TRUE(storeBytes(path, "old\r\n"));
    ASSERT_TRUE(SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    QString error;
    EXPECT_FALSE(core::replaceFile(path, "new\r\n", &error));
    EXPECT_TRUE(error.contains(QLatin1String("read-only"))) << error.toStdString();
    EXPECT_EQ(storedBytes(path), "old\r\n");
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("export.csv")});
    EXPECT_TRUE(GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL); // so the folder goes
}

// A folder name in German, Greek and Chinese, given with either separator,
// a lower-case drive letter, or as Windows writes it: the measurement file,
// the options file and the review's reader all reach the same file, and
// the lines keep exactly one CR LF each (no text-mode CR added).
TEST(WindowsPaths, NonAsciiFoldersDriveLettersAndLineEnds)
{
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("Messdaten Prüfstand Ωμέγα 测量"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString forward = folder + QStringLiteral("/Lauf ä.csv");
    ASSERT_EQ(forward.at(1), QLatin1Char(':')) << "the temporary folder has a drive letter";
    const QString forms[] = {
        forward,
        QDir::toNativeSeparators(forward),
        forward.at(0).toLower() + forward.mid(1),
    };
    for (const QString& path : forms) {
        SCOPED_TRACE(path.toStdString());
        QFile::remove(forward);
        core::MeasurementFile file;
        ASSERT_TRUE(file.append(path, QStringLiteral("1;2,5;\r\n")));
        ASSERT_TRUE(file.append(path, QStringLiteral("2;3,5;\r\n")));
        ASSERT_TRUE(file.close());
        EXPECT_EQ(storedBytes(forward), "1;2,5;\r\n2;3,5;\r\n");

        core::MeasurementColumns columns;
        columns.number = columns.torque = true;
        const core::LoadResult loaded = core::RecordingLoader::load(path, columns);
        ASSERT_TRUE(loaded.recording) << loaded.error.toStdString();
        EXPECT_EQ(loaded.recording->lineCount(), 2u);

        const QString iniPath = QFileInfo(path).path() + QStringLiteral("/Einstellungen ö.ini");
        core::IniFile ini(iniPath);
        ASSERT_TRUE(ini.writeString(QStringLiteral("Options"), QStringLiteral("FileName"), path))
            << ini.errorString().toStdString();
        ASSERT_TRUE(ini.writeBool(QStringLiteral("Options"), QStringLiteral("SaveTime"), true));
        EXPECT_EQ(core::IniFile(iniPath).readString(QStringLiteral("Options"),
                                                    QStringLiteral("FileName"), {}),
                  path);
        const QByteArray iniBytes = storedBytes(iniPath);
        EXPECT_TRUE(iniBytes.contains("\r\n")) << iniBytes.constData();
        EXPECT_FALSE(iniBytes.contains("\r\r\n")) << iniBytes.constData();
        QFile::remove(iniPath);
    }
}

} // namespace
#endif
