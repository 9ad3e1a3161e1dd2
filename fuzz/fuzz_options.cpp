// The options file reader over any text.
#include "core/files/options_file.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    core::IniFile ini(path);
    const QString s = QStringLiteral("Options");
    (void)ini.readBool(s, QStringLiteral("Checkbox_PCAcquistion"), false);
    (void)ini.readInteger(s, QStringLiteral("Sampling"), 2);
    (void)ini.readString(s, QStringLiteral("FileName"), QStringLiteral("pomiary.csv"));
    // A write keeps the rest of the file and must read back.
    if (ini.writeInteger(s, QStringLiteral("TimeSize"), 5) &&
        ini.readInteger(s, QStringLiteral("TimeSize"), -1) != 5)
        __builtin_trap();
    return 0;
}
