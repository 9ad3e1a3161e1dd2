#include "core/update/firmware_image.h"

#include "core/log/log.h"
#include "core/meter/format.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace core
{
namespace
{

// Header bytes are read through this so no header value can reach past the
// buffer; missing bytes read as the fill value.
uint8_t byteAt(const std::vector<uint8_t>& buf, std::size_t offset)
{
    return offset < buf.size() ? buf[offset] : 0xFF;
}

// Name bytes as text. The memo cannot show a zero byte or line breaks, so the
// text ends at a zero and control characters show as '?'.
QString nameText(const uint8_t* p, std::size_t n)
{
    QString s;
    s.reserve(int(n));
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == 0)
            break;
        s.append(c < 0x20 || c == 0x7F ? QLatin1Char('?') : QChar(char16_t(c)));
    }
    return s;
}

// A refused name quoted only where it reads as a name: plain ASCII letters,
// digits and signs. Anything else is what random bytes give.
QString readableName(const char* name, std::size_t fieldLength)
{
    const std::size_t n = std::strlen(name);
    if (fieldLength == 0)
        return QStringLiteral("empty");
    const bool plain =
        n > 0 && std::all_of(name, name + n, [](char c) { return c >= 0x20 && c < 0x7F; });
    return plain ? QLatin1Char('"') + QLatin1String(name, int(n)) + QLatin1Char('"')
                 : QStringLiteral("not readable");
}

QString hexByte(uint8_t b)
{
    return QStringLiteral("0x") +
           QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

MemoLine line(const QString& text, MemoColour c)
{
    return {text, c};
}

} // namespace

LoadedImage::LoadedImage() : FirmwareImage(kFirmwareBufferSize, 0xFF) {}

QString LoadedImage::firmwareName() const
{
    const auto end = std::find(FirmwareName.begin(), FirmwareName.end(), '\0');
    return nameText(reinterpret_cast<const uint8_t*>(FirmwareName.data()),
                    std::size_t(end - FirmwareName.begin()));
}

float readFloat32Be(const uint8_t* p)
{
    const uint32_t u =
        (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

uint32_t blockCountFor(uint32_t imageSize)
{
    const uint64_t steps = (uint64_t(imageSize) + 2047) / 2048;
    return uint32_t(steps * kBlocksPerStep);
}

QString infoLine(const QString& label, const QString& value)
{
    QString out(40, QLatin1Char('-'));
    if (value == QLatin1String("0")) {
        const QString l = label.left(38);
        out.replace(2, l.size(), l);
        return out;
    }
    const QString l = label.left(18).leftJustified(18, QLatin1Char(' '));
    out.replace(2, 18, l);
    const QString v = value.left(19);
    out.replace(20, v.size(), v);
    return out;
}

QString formatImageSizeKb(uint64_t bytes, const QLocale& locale)
{
    return formatNumber(double(bytes) / 1024.0, 18, 1, decimalSeparatorOf(locale),
                        groupSeparatorOf(locale));
}

QString formatVersionDiagnostic(double v, const QLocale& locale)
{
    return formatNumber(v, 7, 2, decimalSeparatorOf(locale), groupSeparatorOf(locale));
}

QString formatVersionGeneral(double v, const QLocale& locale)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (v == 0)
        return QStringLiteral("0");
    constexpr int kPrecision = 3;
    // Rounded like every other number of the program (1.125 gives 1.13); the
    // exponent is the one after rounding, so 999.6 correctly turns scientific.
    const SignificantDigits r = roundSignificant(v, kPrecision);
    const std::string& digits = r.digits;
    const int exponent = r.exponent;
    const QChar dec = decimalSeparatorOf(locale);
    QString s = r.negative ? QStringLiteral("-") : QString();
    auto digitsFrom = [&](std::size_t from) {
        return from < digits.size()
                   ? QString::fromLatin1(digits.data() + from, int(digits.size() - from))
                   : QString();
    };
    if (exponent + 1 > kPrecision || std::fabs(v) < 0.00001) {
        s += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            s += dec + digitsFrom(1);
        return s + QLatin1Char('E') + (exponent < 0 ? QStringLiteral("-") : QString()) +
               QString::number(std::abs(exponent)).rightJustified(2, QLatin1Char('0'));
    }
    if (exponent < 0) {
        s += QLatin1Char('0') + dec + QString(-exponent - 1, QLatin1Char('0')) + digitsFrom(0);
        return s;
    }
    const std::size_t integerDigits = std::size_t(exponent) + 1;
    s += QString::fromLatin1(digits.data(), int(std::min(integerDigits, digits.size())));
    if (digits.size() < integerDigits)
        s += QString(int(integerDigits - digits.size()), QLatin1Char('0'));
    else if (digits.size() > integerDigits)
        s += dec + digitsFrom(integerDigits);
    return s;
}

LoadOutcome loadFirmwareBytes(const QByteArray& bytes, qint64 fileSize, bool bootloaderPresent,
                              LoadedImage& img, const QLocale& locale)
{
    LoadOutcome out;
    MemoColour colour = MemoColour::Black;
    auto add = [&](const QString& text) { out.lines.push_back(line(text, colour)); };
    img.ImageLoaded = 0;
    img.FirmwareImage.assign(kFirmwareBufferSize, 0xFF);

    add(QString(35, QLatin1Char('=')));
    // Sizes past 32 bits stay visible as "too big" instead of wrapping around.
    const uint64_t size = fileSize < 0 ? 0 : uint64_t(fileSize);
    img.ImageSize = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
    const std::size_t n = std::min<std::size_t>(std::size_t(bytes.size()), kFirmwareBufferSize);
    std::memcpy(img.FirmwareImage.data(), bytes.constData(), n);
    const std::vector<uint8_t>& buf = img.FirmwareImage;

    uint8_t versionBytes[4];
    for (std::size_t i = 0; i < 4; ++i)
        versionBytes[i] = byteAt(buf, kImageVersionOffset + i);
    const std::size_t nameLength = byteAt(buf, kImageNameLengthOffset);
    const std::size_t nameAvail =
        std::min(nameLength, kFirmwareBufferSize - std::min(kFirmwareBufferSize, kImageNameOffset));
    const uint8_t* name = buf.data() + kImageNameOffset;

    // A refused file is told by what is wrong with it; its header fields
    // would be whatever its bytes happen to hold, so none is shown.
    auto refuse = [&](const QString& reason) {
        colour = MemoColour::Error;
        add(reason);
        add(QStringLiteral("Wrong file"));
        out.colour = colour;
        return out;
    };
    if (size == 0)
        return refuse(QStringLiteral("The file is empty."));
    if (byteAt(buf, 0) != kImageIdByte) {
        img.ImageVersion = readFloat32Be(versionBytes);
        return refuse(
            QStringLiteral("The file is not a firmware image: its first byte is %1, not %2.")
                .arg(hexByte(byteAt(buf, 0)), hexByte(kImageIdByte)));
    }

    add(QStringLiteral("File size: ") + formatImageSizeKb(size, locale) + QStringLiteral(" kB"));
    if (size > kFirmwareBufferSize) {
        colour = MemoColour::Error;
        add(QStringLiteral("Firmware file size too big"));
        out.colour = colour;
        return out;
    }

    img.ImageVersion = readFloat32Be(versionBytes);
    img.FirmwareName.fill('\0');
    // Longer names are cut at 63 bytes so the buffer keeps its terminator.
    const std::size_t keep = std::min(nameAvail, kFirmwareNameCapacity - 1);
    for (std::size_t i = 0; i < keep && name[i] != 0; ++i)
        img.FirmwareName[i] = char(name[i]);

    if (size < kImageNameOffset + nameLength)
        return refuse(
            QStringLiteral("The file ends inside its header: %1 bytes, the header "
                           "needs %2.")
                .arg(QString::number(size), QString::number(kImageNameOffset + nameLength)));
    // A name mismatch is refused here rather than left to the bootloader: a
    // file for another product must never reach the device.
    if (std::strcmp(img.FirmwareName.data(), kExpectedFirmwareName) != 0)
        return refuse(QStringLiteral("The file is not firmware for the %1: its name is %2.")
                          .arg(QLatin1String(kExpectedFirmwareName),
                               readableName(img.FirmwareName.data(), nameLength)));

    add(QStringLiteral("Name:    ") + img.firmwareName());
    add(QStringLiteral("Version: ") + formatVersionGeneral(img.ImageVersion, locale));

    add(QStringLiteral(" "));
    add(QStringLiteral("File ok. Ready to update"));
    add(QStringLiteral(" "));
    if (bootloaderPresent) {
        add(QStringLiteral("Press start button."));
    } else {
        colour = MemoColour::Black;
        add(QString(17, QLatin1Char('-')));
        add(QStringLiteral("Info: Device isn't in boot mode. "));
        add(QStringLiteral("Please switch device to boot mode to start update. "));
        add(QString(17, QLatin1Char('-')));
    }

    img.BlockCount = blockCountFor(img.ImageSize);
    img.ImageLoaded = 1;
    out.armed = true;
    out.colour = colour;
    return out;
}

LoadOutcome loadFirmwareFile(const QString& path, bool bootloaderPresent, LoadedImage& img,
                             const QLocale& locale)
{
    img.ImageLoaded = 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcUpdate, "Firmware image %s not opened: %s", logPath(path).constData(),
                  qUtf8Printable(f.errorString()));
        LoadOutcome out;
        out.lines.push_back(line(QStringLiteral("Failed to open file"), MemoColour::Error));
        out.colour = MemoColour::Error;
        return out;
    }
    // One byte more than the buffer holds tells a file that is too big even
    // where the file system cannot say (a pipe, a device file).
    const QByteArray bytes = f.read(qint64(kFirmwareBufferSize) + 1);
    // Whatever was read must be covered by the block count, even if the file
    // reported a smaller size (a file still being written, a pipe).
    const qint64 size = std::max<qint64>(f.size(), bytes.size());
    f.close();
    LoadOutcome out = loadFirmwareBytes(bytes, size, bootloaderPresent, img, locale);
    if (out.armed)
        qCInfo(lcUpdate, "Firmware image %s loaded: %s, version %g, %lld bytes, %u blocks",
               logPath(path).constData(), qUtf8Printable(img.firmwareName()),
               double(img.ImageVersion), size, unsigned(img.BlockCount));
    else
        qCWarning(lcUpdate, "Firmware image %s not taken: %s", logPath(path).constData(),
                  out.lines.empty() ? "" : qUtf8Printable(out.lines.back().text));
    return out;
}

} // namespace core
