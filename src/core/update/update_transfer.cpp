/*
 * Builds the messages and memo texts of a firmware transfer and keeps its state, without sending
 * anything itself. A transfer begins with start, which asks for block 0; each acknowledgement
 * given to onInput then yields the next step, until the accepted number reaches the block count
 * and the end command is due. A step names a block by number, and buildWriteBlock and
 * buildBootloaderReport make the bytes for it. A completed or failed answer, or abort, stops the
 * transfer, and input is ignored until the next start.
 */
#include "core/update/update_transfer.h"

#include "core/log/log.h"

#include <algorithm>
#include <cstring>

namespace core
{

// `block32` must have 32 readable bytes. The largest sum is 32 * 255 = 8160, so the 16-bit result
// loses nothing.
uint16_t blockByteSum(const uint8_t* block32)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i)
        sum += block32[i];
    return uint16_t(sum);
}

std::array<uint8_t, kWriteBlockLength> buildWriteBlock(const uint8_t* image, std::size_t imageSize,
                                                       uint16_t blockNumber)
{
    std::array<uint8_t, kWriteBlockLength> m{};
    m[0] = uint8_t(blockNumber >> 8);
    m[1] = uint8_t(blockNumber);
    // Widened before multiplying, because offsets outgrow the 16-bit block number: block 3 starts
    // at byte 96, block 65535 at 2097120.
    const std::size_t start = std::size_t(blockNumber) * kBlockSize;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::size_t at = start + i;
        // With a 40-byte image, block 1 carries bytes 32 to 39 followed by 24 bytes of 0xFF.
        m[2 + i] = at < imageSize ? image[at] : 0xFF;
    }
    // The sum covers the 32 data bytes, padding included, but not the block number before them.
    const uint16_t sum = blockByteSum(m.data() + 2);
    m[34] = uint8_t(sum >> 8);
    m[35] = uint8_t(sum);
    return m;
}

bool buildBootloaderReport(uint8_t command, const uint8_t* data, std::size_t count,
                           int reportLength, std::array<uint8_t, kBootloaderReportBuffer>& out)
{
    // Cleared before the checks, so a refused report leaves zeros instead of the previous message.
    out.fill(0);
    if (reportLength < kMinBootloaderReportLength || reportLength > int(out.size()))
        return false;
    // Report ID and command take two bytes: a 38-byte report holds at most 36 data bytes, exactly
    // one WriteBlock message.
    if (count + 2 > std::size_t(reportLength))
        return false;
    out[0] = 1;
    out[1] = command;
    // memcpy must not get a null pointer even for zero bytes, so a command without data may pass
    // null.
    if (count)
        std::memcpy(out.data() + 2, data, count);
    return true;
}

uint16_t nextBlockAfter(uint16_t accepted)
{
    return uint16_t(accepted + 1u);
}

// The division rounds down and 1 is added: with 200 blocks, position 1 gives 0 + 1 = 1% and
// position 199 gives 99 + 1 = 100%.
int progressPercent(uint32_t position, uint32_t blockCount)
{
    if (blockCount == 0)
        return 100;
    // A bootloader that acknowledges blocks again moves the position on without
    // more of the image going out; the text still never claims more than all of it.
    return int(std::min<uint64_t>(uint64_t(position) * 100 / blockCount + 1, 100));
}

QString progressLine(uint32_t nextBlock, int percent)
{
    // 32 blocks of 32 bytes make 1 KB; the division drops a started KB, so block 100 shows as 3KB.
    return QStringLiteral("Write: %1KB   (Progress: %2%)").arg(nextBlock / 32).arg(percent);
}

QStringList completedLines()
{
    return {QStringLiteral("Update completed"),
            QStringLiteral("Please turn off and turn on device"), QStringLiteral(" "),
            QStringLiteral("It is recommended to restore factory settings.")};
}

QString failureLine(uint8_t status)
{
    switch (status) {
    case 0:
        return QStringLiteral("Program size error");
    case 1:
        return QStringLiteral("Check sum error");
    case 2:
        return QStringLiteral("Firmware name name error");
    case 3:
        return QStringLiteral("Hardware mismatch error");
    case 4:
        return QStringLiteral("Version error");
    default:
        return QString();
    }
}

QString warningLine()
{
    return QStringLiteral("Warning! Don\u2019t turn off or disconnect power, or remove a USB while "
                          "update is in progress.");
}

QString waitLine()
{
    return QStringLiteral("Please wait...");
}

QString disconnectedLine()
{
    return QStringLiteral("Bootloader disconnected");
}

QString sendFailedLine()
{
    return QStringLiteral("Bootloader write error");
}

UpdateTransfer::Step UpdateTransfer::start(uint32_t blockCount)
{
    running_ = true;
    blockCount_ = blockCount;
    position_ = 0;
    qCInfo(lcUpdate, "Transfer of %u blocks started", unsigned(blockCount));
    Step s;
    s.kind = Step::Kind::SendBlock;
    s.block = 0;
    return s;
}

UpdateTransfer::Step UpdateTransfer::onInput(const uint8_t* data, std::size_t size)
{
    Step s;
    if (!running_ || size < 1)
        return s;
    switch (data[0]) {
    case BlockAccepted: {
        // The block number needs two bytes after the code; a shorter answer is ignored and the
        // transfer goes on waiting.
        if (size < 3)
            return s;
        const uint16_t accepted = uint16_t((data[1] << 8) | data[2]);
        // The next block follows from the number acknowledged, not from position_, so a repeated
        // acknowledgement asks for the same block again.
        const uint16_t next = nextBlockAfter(accepted);
        if (next < blockCount_) {
            // Counts acknowledgements. With 3 blocks, accepting 0 and 1 moves the position to 1
            // and 2; accepting 2 gives next = 3, which ends the transfer with the position still
            // at 2.
            position_ = std::min(position_ + 1, blockCount_);
            s.kind = Step::Kind::SendBlock;
            s.block = next;
            s.position = position_;
            s.progressLine = progressLine(next, progressPercent(position_, blockCount_));
        } else {
            // running_ stays true: the result is still to come as UpdateCompleted or UpdateFailed.
            s.kind = Step::Kind::SendEnd;
            s.position = position_;
            qCInfo(lcUpdate, "Every block accepted; ending the transfer");
        }
        return s;
    }
    case UpdateCompleted:
        qCInfo(lcUpdate, "The bootloader reports the update completed");
        running_ = false;
        position_ = 0;
        s.kind = Step::Kind::Completed;
        return s;
    case UpdateFailed:
        if (size < 2)
            return s;
        qCWarning(lcUpdate,
                  "The bootloader reports the update failed at block %u of %u: status %u (%s)",
                  unsigned(position_), unsigned(blockCount_), unsigned(data[1]),
                  qUtf8Printable(failureLine(data[1])));
        // Reset only after the log message above, which reports the position reached.
        running_ = false;
        position_ = 0;
        s.kind = Step::Kind::Failed;
        s.status = data[1];
        return s;
    default:
        return s;
    }
}

void UpdateTransfer::abort()
{
    // Without a running transfer nothing is logged, so abort may be called at any time.
    if (running_)
        qCWarning(lcUpdate, "Transfer abandoned at block %u of %u", unsigned(position_),
                  unsigned(blockCount_));
    running_ = false;
    position_ = 0;
}

} // namespace core
