#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Firmware image files: reading one into the fixed image buffer, checking its
// header and describing it line by line for the update window's memo.
namespace core
{

constexpr std::size_t kFirmwareBufferSize = 1048576; // 1 MiB
constexpr uint8_t kImageIdByte = 0xD1;
constexpr std::size_t kImageVersionOffset = 10;
constexpr std::size_t kImageNameLengthOffset = 14;
constexpr std::size_t kImageNameOffset = 15;
constexpr std::size_t kFirmwareNameCapacity = 64; // 63 characters and a terminator
constexpr std::size_t kBlocksPerStep = 64;        // BlockCount grows in 2048-byte steps
constexpr char kExpectedFirmwareName[] = "TQ-RX4";

// The memo shows all its lines in one colour; a line carries the colour in
// force when it was appended.
enum class MemoColour { Black, Error, Waiting };

struct MemoLine {
    QString text;
    MemoColour colour = MemoColour::Black;
    bool operator==(const MemoLine& o) const { return text == o.text && colour == o.colour; }
};

// The loaded image and its header fields.
struct LoadedImage {
    LoadedImage();
    std::vector<uint8_t> FirmwareImage; // always kFirmwareBufferSize bytes
    uint32_t ImageSize = 0;
    uint32_t BlockCount = 0;
    std::array<char, kFirmwareNameCapacity> FirmwareName{}; // zero-terminated
    float ImageVersion = 0;
    uint8_t ImageLoaded = 0;

    QString firmwareName() const;
};

struct LoadOutcome {
    std::vector<MemoLine> lines;
    MemoColour colour = MemoColour::Black; // memo colour after the load
    bool armed = false;                    // image may be sent (ImageLoaded == 1)
};

// Describes the file and fills `img`. `fileSize` is the size of the file on
// disk; `bytes` is what was read of it (at most kFirmwareBufferSize bytes are
// used). Every refusal (empty, wrong first byte, too big, header cut short,
// wrong name) leaves ImageLoaded 0 and BlockCount untouched; it says what is
// wrong and shows no header field of the file.
LoadOutcome loadFirmwareBytes(const QByteArray& bytes, qint64 fileSize, bool bootloaderPresent,
                              LoadedImage& img, const QLocale& locale);

// Opens and reads `path`; a file that cannot be opened gives "Failed to open
// file" and leaves `img` as it was apart from ImageLoaded = 0.
LoadOutcome loadFirmwareFile(const QString& path, bool bootloaderPresent, LoadedImage& img,
                             const QLocale& locale);

// One 40-character line: dashes, the label in characters 3-20, the value in
// 21-39. A value of exactly "0" puts the label alone from character 3 on.
QString infoLine(const QString& label, const QString& value);

// Number texts of the image description, in `locale`'s separators.
QString formatImageSizeKb(uint64_t bytes, const QLocale& locale); // "1,024.0"
QString formatVersionDiagnostic(double v, const QLocale& locale); // "1,234.50"
QString formatVersionGeneral(double v, const QLocale& locale);    // "1.05", "1.23E04"

// Big-endian float32 at `p`.
float readFloat32Be(const uint8_t* p);

// Blocks sent for a file of `imageSize` bytes: 64 for every started 2048 bytes.
uint32_t blockCountFor(uint32_t imageSize);

} // namespace core
