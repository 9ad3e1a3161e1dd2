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

// Another program with the file open for reading: one that lets it be
// deleted (most do, and so does Qt) sees the old bytes until it closes it
// while the name gets the new ones; one that does not, or a read-only file,
// makes the replace fail with the old file as it was and no new file left.
TEST(WindowsFileReplace, FileOpenElsewhereOrReadOnly)
{
    const struct {
        const char* name;
        DWORD share; // of the other handle; 0: no handle
        bool readOnly;
        bool replaced;
    } cases[] = {
        {"held open, deleting shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, true},
        {"held open, deleting not shared", FILE_SHARE_READ | FILE_SHARE_WRITE, false, false},
        {"read-only attribute", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("options.ini"));
        ASSERT_TRUE(storeBytes(path, "old\r\n"));
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
        }
        HANDLE other = INVALID_HANDLE_VALUE;
        if (c.share != 0) {
            other = CreateFileW(wide(path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
        }

        QString error;
        EXPECT_EQ(core::replaceFile(path, "new\r\n", &error), c.replaced) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.replaced) << error.toStdString();
        if (other != INVALID_HANDLE_VALUE) {
            char seen[16] = {};
            DWORD n = 0;
            EXPECT_TRUE(ReadFile(other, seen, sizeof seen, &n, nullptr));
            EXPECT_EQ(QByteArray(seen, int(n)), "old\r\n");
            CloseHandle(other);
        }
        EXPECT_EQ(storedBytes(path), c.replaced ? "new\r\n" : "old\r\n");
        EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("options.ini")});
        if (c.readOnly) {
            EXPECT_TRUE(GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_READONLY);
            SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL); // so the folder goes
        }
    }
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
