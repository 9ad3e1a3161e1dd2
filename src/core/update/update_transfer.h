#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>

// The block transfer to the bootloader, free of any transport: the window
// feeds it the bootloader's input and carries out the steps it returns.
namespace core
{

// Commands to the bootloader and its answers; numbers are big-endian.
enum BootloaderCommand : uint8_t { WriteBlock = 100, WriteEnd = 101 };
enum BootloaderAnswer : uint8_t { BlockAccepted = 100, UpdateCompleted = 101, UpdateFailed = 102 };

constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kWriteBlockLength = 36;        // message bytes after the command
constexpr int kMinBootloaderReportLength = 38;       // report ID, command and WriteBlock
constexpr std::size_t kBootloaderReportBuffer = 256; // longest report we build

uint16_t blockByteSum(const uint8_t* block32);

// The WriteBlock message after its command byte: number, 32 bytes, byte sum.
// Bytes past `imageSize` read as 0xFF, so no read leaves the buffer.
std::array<uint8_t, kWriteBlockLength> buildWriteBlock(const uint8_t* image, std::size_t imageSize,
                                                       uint16_t blockNumber);

// A whole output report: report ID 1, the command, the data, zeros up to
// `reportLength`. False (and nothing to send) when `reportLength` cannot hold
// the longest message or is beyond the buffer.
bool buildBootloaderReport(uint8_t command, const uint8_t* data, std::size_t count,
                           int reportLength, std::array<uint8_t, kBootloaderReportBuffer>& out);

uint16_t nextBlockAfter(uint16_t accepted);
int progressPercent(uint32_t position, uint32_t blockCount);
// "Write: <next/32>KB   (Progress: <percent>%)"
QString progressLine(uint32_t nextBlock, int percent);

// Memo lines of the endings.
QStringList completedLines();
QString failureLine(uint8_t status); // empty for statuses without a line
QString warningLine();
QString waitLine();
QString disconnectedLine();
QString sendFailedLine();

class UpdateTransfer
{
  public:
    struct Step {
        enum class Kind { None, SendBlock, SendEnd, Completed, Failed };
        Kind kind = Kind::None;
        uint16_t block = 0;    // SendBlock: the block to send
        uint32_t position = 0; // progress position after the step
        QString progressLine;  // SendBlock after an acknowledgement: the new progress line
        uint8_t status = 0;    // Failed: the bootloader's status
    };

    // Begins a transfer of `blockCount` blocks: send block 0.
    Step start(uint32_t blockCount);
    // One input report of the bootloader, from the code byte on. Answers are
    // taken only while a transfer runs, so a stray report can neither send
    // blocks of another image nor claim a result.
    Step onInput(const uint8_t* data, std::size_t size);
    // Ends the transfer without a result (the bootloader went away).
    void abort();

    bool running() const { return running_; }
    uint32_t position() const { return position_; }
    uint32_t blockCount() const { return blockCount_; }

  private:
    bool running_ = false;
    uint32_t blockCount_ = 0;
    uint32_t position_ = 0;
};

} // namespace core
