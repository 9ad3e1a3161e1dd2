/*
 * Checks how a firmware file is read, judged and described before an update. Most tests build an
 * image in memory, pass it through the loader, and then look at two results together: the
 * LoadOutcome with its memo lines and armed flag, and the LoadedImage that the caller keeps
 * between loads. That second object carries state from one load to the next, so several tests
 * reuse it to see what a refusal changes and what it keeps. The rest cover number and line
 * formatting and files read from disk or through a pipe.
 */
#include "core/update/firmware_image.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace
{

// Passed explicitly so that separators in the expected texts do not depend on the machine's own
// locale.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A file with a good header: identification byte, big-endian version, name
// field; the remaining bytes count up so misplaced copies show.
QByteArray makeImage(int size, const QByteArray& name = "TQ-RX4",
                     std::array<uint8_t, 4> version = {0x3F, 0x86, 0x66, 0x66}, int nameLength = -1)
{
    QByteArray b(size, '\0');
    // Byte i holds i * 7 + 3 modulo 256, which repeats only after 256 bytes, so data shifted by a
    // few places does not compare equal.
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 7 + 3);
    // Writes past the end are dropped, which lets a small size produce a file that stops in the
    // middle of its header.
    auto put = [&](int at, uint8_t v) {
        if (at < size)
            b[at] = char(v);
    };
    put(0, 0xD1);
    // The version is an IEEE 754 single with its high byte first: 3F 86 66 66 is 1.05.
    for (int i = 0; i < 4; ++i)
        put(10 + i, version[std::size_t(i)]);
    // A negative nameLength means the real length of the name. A test can pass its own value for
    // the length byte instead.
    put(14, uint8_t(nameLength < 0 ? name.size() : nameLength));
    for (int i = 0; i < name.size(); ++i)
        put(15 + i, uint8_t(name[i]));
    return b;
}

std::vector<QString> texts(const core::LoadOutcome& o)
{
    std::vector<QString> t;
    for (const auto& l : o.lines)
        t.push_back(l.text);
    return t;
}

core::LoadOutcome load(const QByteArray& bytes, core::LoadedImage& img, bool bootloader = true)
{
    // The size is a separate argument from the data, which allows a claimed size that the array
    // does not have.
    return core::loadFirmwareBytes(bytes, bytes.size(), bootloader, img, kEnglish);
}

TEST(FirmwareImage, GoodFileIsDescribedAndArmed)
{
    core::LoadedImage img;
    const QByteArray file = makeImage(5000);
    const auto withBootloader = load(file, img, true);
    EXPECT_EQ(texts(withBootloader),
              (std::vector<QString>{QString(35, '='), "File size: 4.9 kB", "Name:    TQ-RX4",
                                    "Version: 1.05", " ", "File ok. Ready to update", " ",
                                    "Press start button."}));
    EXPECT_TRUE(withBootloader.armed);
    EXPECT_EQ(withBootloader.colour, core::MemoColour::Black);
    EXPECT_EQ(img.ImageLoaded, 1);
    // 5000 / 1024 is 4.88, shown as 4.9 kB. 5000 bytes also start a third step of 2048, and 3 * 64
    // gives the 192 blocks.
    EXPECT_EQ(img.ImageSize, 5000u);
    EXPECT_EQ(img.BlockCount, 192u);
    EXPECT_EQ(img.firmwareName(), "TQ-RX4");
    EXPECT_FLOAT_EQ(img.ImageVersion, 1.05f);
    ASSERT_EQ(img.FirmwareImage.size(), core::kFirmwareBufferSize);
    EXPECT_EQ(0, std::memcmp(img.FirmwareImage.data(), file.constData(), 5000));
    // The first byte after the file and the last one of the buffer are both fill, so the unused
    // tail is 0xFF throughout if the fill is even.
    EXPECT_EQ(img.FirmwareImage[5000], 0xFF);
    EXPECT_EQ(img.FirmwareImage.back(), 0xFF);

    const auto withoutBootloader = load(file, img, false);
    const std::vector<QString> t = texts(withoutBootloader);
    ASSERT_EQ(t.size(), 11u);
    // The first seven lines are the same in both modes. Only the start prompt gives way to the
    // four-line notice, and the image is armed either way.
    EXPECT_EQ(std::vector<QString>(t.begin() + 7, t.end()),
              (std::vector<QString>{QString(17, '-'), "Info: Device isn't in boot mode. ",
                                    "Please switch device to boot mode to start update. ",
                                    QString(17, '-')}));
    EXPECT_TRUE(withoutBootloader.armed);
}

TEST(FirmwareImage, EveryLoadStartsFromAFreshFill)
{
    core::LoadedImage img;
    load(makeImage(300000), img);
    load(makeImage(100), img);
    // Left over from the larger image, these two bytes would be 191 and 28, so 0xFF proves that
    // the buffer was refilled before the second copy.
    EXPECT_EQ(img.FirmwareImage[100], 0xFF);
    EXPECT_EQ(img.FirmwareImage[299999], 0xFF);
    EXPECT_EQ(img.BlockCount, 64u);
}

TEST(FirmwareImage, BlockCountGrowsIn2048ByteSteps)
{
    // A block is 32 bytes and the count grows by 64 at a time, so 2048 bytes need 64 blocks and
    // one byte more needs 128.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, 64}, {2047, 64}, {2048, 64}, {2049, 128}, {4096, 128}, {5000, 192}, {1048576, 32768}};
    for (const auto& [size, blocks] : cases)
        EXPECT_EQ(core::blockCountFor(size), blocks) << size;
}

TEST(FirmwareImage, SizeLimitIsOneMebibyte)
{
    core::LoadedImage img;
    const auto exact = load(makeImage(1048576), img);
    EXPECT_EQ(texts(exact)[1], "File size: 1,024.0 kB");
    EXPECT_TRUE(exact.armed);
    EXPECT_EQ(img.BlockCount, 32768u);

    // One byte over the limit still rounds to 1,024.0 kB, so the size line looks the same as for
    // the accepted file and only the last line tells them apart.
    const auto over = load(makeImage(1048577), img);
    EXPECT_EQ(texts(over), (std::vector<QString>{QString(35, '='), "File size: 1,024.0 kB",
                                                 "Firmware file size too big"}));
    EXPECT_EQ(over.colour, core::MemoColour::Error);
    EXPECT_FALSE(over.armed);
    EXPECT_EQ(img.ImageLoaded, 0);
    EXPECT_EQ(img.BlockCount, 32768u) << "a refusal keeps the earlier block count";

    // A size past 32 bits must not wrap around into an acceptable one.
    const auto huge =
        core::loadFirmwareBytes(makeImage(100), (qint64(1) << 32) + 100, true, img, kEnglish);
    // Cut to 32 bits, the claimed size would be 100, which is just what the array holds.
    EXPECT_FALSE(huge.armed);
    EXPECT_EQ(texts(huge).back(), "Firmware file size too big");
}

// A refused file is told by what is wrong with it, before "Wrong file", and
// nothing read from its header is shown: random bytes make no version and no
// name, and an empty file has neither.
TEST(FirmwareImage, RefusedFileSaysWhyAndShowsNoField)
{
    // A generator with a fixed seed gives the same bytes on every run. Bits 16 to 23 are taken
    // because the low bits of such a generator repeat after short periods.
    QByteArray random(10240, '\0');
    uint32_t seed = 12345;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    // Pins the byte that the expected reason quotes, and keeps it from being 0xD1.
    random[0] = 0x3C;
    QByteArray zeroFirst = makeImage(64);
    zeroFirst[0] = 0x00;
    struct Case {
        const char* what;
        QByteArray bytes;
        QString reason;
    };
    // The checks run from the front of the file: first byte, complete header, then name. For the
    // cut file the name starts at 15 and its length byte says 6, so 21 bytes are needed and 18 are
    // there. Bytes that are not printable must not be quoted in the reason.
    const Case cases[] = {
        {"empty", QByteArray(), "The file is empty."},
        {"random bytes", random,
         "The file is not a firmware image: its first byte is 0x3C, not 0xD1."},
        {"first byte zero", zeroFirst,
         "The file is not a firmware image: its first byte is 0x00, not 0xD1."},
        {"cut inside the name", makeImage(18),
         "The file ends inside its header: 18 bytes, the "
         "header needs 21."},
        {"another device's", makeImage(4096, "TQ-RX5"),
         "The file is not firmware for the TQ-RX4: its name is \"TQ-RX5\"."},
        {"a name of random bytes", makeImage(4096, "\x81\xFE\x01z"),
         "The file is not firmware for the TQ-RX4: its name is not readable."},
        {"an empty name", makeImage(4096, ""),
         "The file is not firmware for the TQ-RX4: its name is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::LoadedImage img;
        // 7 is no multiple of 64, so no computed block count could pass for it if a refusal
        // overwrote the field.
        img.BlockCount = 7;
        const auto o = load(c.bytes, img);
        ASSERT_GE(o.lines.size(), 3u);
        EXPECT_EQ(o.lines.front().text, QString(35, '='));
        EXPECT_EQ(o.lines[o.lines.size() - 2], (core::MemoLine{c.reason, core::MemoColour::Error}));
        EXPECT_EQ(o.lines.back(), (core::MemoLine{"Wrong file", core::MemoColour::Error}));
        for (const core::MemoLine& l : o.lines) {
            // The search is case-sensitive: a reason may say "its name is", while "Name" and
            // "Version" would come from the field lines of an accepted file.
            EXPECT_FALSE(l.text.contains("Version")) << l.text.toStdString();
            EXPECT_FALSE(l.text.contains("Name")) << l.text.toStdString();
        }
        EXPECT_EQ(o.colour, core::MemoColour::Error);
        EXPECT_FALSE(o.armed);
        EXPECT_EQ(img.ImageLoaded, 0);
        EXPECT_EQ(img.BlockCount, 7u);
        // The size is recorded even for a refused file, so a non-zero ImageSize does not mean that
        // an image is ready. ImageLoaded tells that.
        EXPECT_EQ(img.ImageSize, uint32_t(c.bytes.size()));
    }
}

TEST(FirmwareImage, OnlyTheExactNameIsAccepted)
{
    struct Case {
        const char* what;
        QByteArray name;
        int length;
        bool accepted;
        QString shown;
    };
    // The name ends at its length or at a zero byte, whichever comes first, and must then match
    // exactly. The second case passes its size of 7 because a plain literal would stop at the
    // zero. Of the 200-byte name 63 characters stay, 6 + 57, and the newline is shown as a
    // question mark.
    const Case cases[] = {
        {"exact", "TQ-RX4", 6, true, "TQ-RX4"},
        {"ended by a zero byte", QByteArray("TQ-RX4\0", 7), 7, true, "TQ-RX4"},
        {"lower case", "tq-rx4", 6, false, "tq-rx4"},
        {"longer", "TQ-RX4X", 7, false, "TQ-RX4X"},
        {"shorter", "TQ-RX", 5, false, "TQ-RX"},
        {"empty", "", 0, false, ""},
        {"too long, cut at 63", "TQ-RX4" + QByteArray(194, 'A'), 200, false,
         "TQ-RX4" + QString(57, 'A')},
        {"control characters cannot break the memo", "TQ\nRX4", 6, false, "TQ?RX4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::LoadedImage img;
        img.BlockCount = 7;
        const auto o = load(makeImage(4096, c.name, {0x3F, 0x80, 0, 0}, c.length), img);
        EXPECT_EQ(o.armed, c.accepted);
        EXPECT_EQ(img.ImageLoaded, c.accepted ? 1 : 0);
        EXPECT_EQ(img.firmwareName(), c.shown);
        // The last place stays a terminator even when the name was cut to fit.
        EXPECT_EQ(img.FirmwareName.back(), '\0');
        if (c.accepted) {
            EXPECT_EQ(texts(o)[2], "Name:    " + c.shown);
            EXPECT_EQ(texts(o)[3], "Version: 1");
        } else {
            EXPECT_EQ(o.lines.back(), (core::MemoLine{"Wrong file", core::MemoColour::Error}));
            EXPECT_EQ(img.BlockCount, 7u);
        }
    }
}

TEST(FirmwareImage, InfoLineLayout)
{
    // A line is 40 wide: two dashes, a label padded or cut to 18, a value of at most 19, then
    // dashes. The long case fills it as 2 + 18 + 19 + 1. A value of "0" drops both value and
    // padding, while an empty one keeps the padding.
    const std::pair<std::pair<QString, QString>, QString> cases[] = {
        {{"Version:", "1.00"}, "--Version:          1.00----------------"},
        {{"Name:", "0"}, "--Name:---------------------------------"},
        {{"Name:", ""}, "--Name:             --------------------"},
        {{"A label far longer than 18", "12345678901234567890123"},
         "--A label far longer1234567890123456789-"},
    };
    for (const auto& [in, expected] : cases) {
        const QString line = core::infoLine(in.first, in.second);
        EXPECT_EQ(line, expected);
        EXPECT_EQ(line.size(), 40);
    }
}

TEST(FirmwareImage, NumberFormats)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        double v;
        const char* general;
    };
    // Three significant digits, without trailing zeros. 999.6 rounds to 1000, which has four
    // digits before the point and so becomes 1E03. The ties 1.125 and 112.5 are exact in binary,
    // so they really test the rounding rule.
    const Case general[] = {
        {1.05f, "1.05"},
        {1.0, "1"},
        {1.1f, "1.1"},
        {12.3f, "12.3"},
        {2, "2"},
        {0, "0"},
        {0.5, "0.5"},
        {123.4, "123"},
        {-1.25, "-1.25"},
        {1.125, "1.13"}, // halves away from zero, as everywhere else
        {-1.125, "-1.13"},
        {112.5, "113"},
        {999.6, "1E03"},
        {1234, "1.23E03"},
        {0.0000123, "0.0000123"},
        {0.00000123, "1.23E-06"},
        {1e20, "1E20"},
        {nan, "NAN"},
        {-INFINITY, "-INF"},
    };
    for (const Case& c : general)
        EXPECT_EQ(core::formatVersionGeneral(c.v, kEnglish), c.general) << c.v;
    EXPECT_EQ(core::formatVersionGeneral(1.05f, german), "1,05");

    EXPECT_EQ(core::formatVersionDiagnostic(1.05f, kEnglish), "1.05");
    // Unlike the general form, this one has two fixed decimals and groups thousands, both by the
    // locale.
    EXPECT_EQ(core::formatVersionDiagnostic(1234.5, kEnglish), "1,234.50");
    EXPECT_EQ(core::formatVersionDiagnostic(1234.5, german), "1.234,50");
    EXPECT_EQ(core::formatImageSizeKb(1048576, kEnglish), "1,024.0");
    EXPECT_EQ(core::formatImageSizeKb(1048576, german), "1.024,0");
    EXPECT_EQ(core::formatImageSizeKb(0, kEnglish), "0.0");
}

TEST(FirmwareImage, FileThatCannotBeOpened)
{
    QTemporaryDir dir;
    core::LoadedImage img;
    load(makeImage(2048), img);
    const auto o = core::loadFirmwareFile(dir.filePath("missing.bin"), true, img, kEnglish);
    EXPECT_EQ(texts(o), (std::vector<QString>{"Failed to open file"}));
    EXPECT_EQ(o.colour, core::MemoColour::Error);
    // The earlier image stays in the buffer with its block count, but it no longer counts as
    // loaded.
    EXPECT_EQ(img.ImageLoaded, 0);
    EXPECT_EQ(img.BlockCount, 64u);
    EXPECT_EQ(img.FirmwareImage[0], 0xD1) << "the buffer is left as it was";

    QFile f(dir.filePath("fw.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(makeImage(2049));
    // Closing first pushes the bytes out of QFile's buffer, so the loader finds the complete file.
    f.close();
    const auto ok = core::loadFirmwareFile(f.fileName(), true, img, kEnglish);
    EXPECT_TRUE(ok.armed);
    EXPECT_EQ(img.ImageSize, 2049u);
    EXPECT_EQ(img.BlockCount, 128u);
}

} // namespace

#ifdef Q_OS_UNIX
namespace
{

// Loads `content` through a named pipe, whose file size always reads 0.
core::LoadOutcome loadThroughPipe(const QByteArray& content, core::LoadedImage& img)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    // ADD_FAILURE and a return stand in for ASSERT, which cannot be used in a function that
    // returns a value.
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo";
        return {};
    }
    // Opening a pipe blocks until the other end is open too, so writing has to happen on a second
    // thread. When w goes out of scope it closes the pipe, and that is the end of file the loader
    // reads up to.
    std::thread writer([&] {
        QFile w(path);
        if (w.open(QIODevice::WriteOnly))
            w.write(content);
    });
    auto out = core::loadFirmwareFile(path, true, img, kEnglish);
    // The thread uses content and path by reference, and destroying a std::thread that is still
    // joinable ends the program.
    writer.join();
    return out;
}

} // namespace

TEST(FirmwareImage, SizeComesFromTheBytesReadNotTheFileSystem)
{
    core::LoadedImage img;
    const QByteArray file = makeImage(5000);
    const auto o = loadThroughPipe(file, img);
    EXPECT_TRUE(o.armed);
    EXPECT_EQ(img.ImageSize, 5000u);
    EXPECT_EQ(img.BlockCount, 192u) << "every block of the file, not one";
    EXPECT_EQ(std::memcmp(img.FirmwareImage.data(), file.constData(), 5000), 0);

    // A pipe that delivers more than the buffer holds is too big, not cut short.
    const auto big = loadThroughPipe(makeImage(int(core::kFirmwareBufferSize) + 1), img);
    // With no file size to go by, the loader can only notice the one extra byte by reading past
    // what the buffer takes.
    EXPECT_FALSE(big.armed);
    ASSERT_FALSE(big.lines.empty());
    EXPECT_EQ(big.lines.back().text, "Firmware file size too big");
}
#endif
