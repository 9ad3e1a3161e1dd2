/*
 * Plays the device side of a firmware update in memory. Output reports from the bus enter at
 * onOutputReport(), which sorts them by their first message byte into block writes and the end
 * command, and answers go back as input reports. Blocks land in a flash image that the end command
 * checks before it reports success or failure. One non-recursive mutex guards the state and stays
 * locked while a report is handled, including the installed handler, so that handler must not call
 * back into this object.
 */
#include "sim/bootloader.h"

#include "core/update/firmware_image.h"
#include "core/update/update_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim
{

Bootloader::Bootloader(hid::SimBus& bus) : bus_(bus), image_(kCapacity, 0xFF) {}

Bootloader::~Bootloader()
{
    unplug();
}

hid::SimDeviceDesc Bootloader::standardDesc()
{
    hid::SimDeviceDesc d;
    d.product = QString::fromLatin1(kProduct);
    d.vendorId = kVendorId;
    d.productId = kProductId;
    d.readWrite = true;
    d.outputReportLength = kReportLength;
    d.inputReportLength = kReportLength;
    return d;
}

void Bootloader::plug()
{
    plug(standardDesc());
}

// Does nothing when already plugged. The flash and the update counters start afresh, while the
// fault settings and the two report totals carry over.
void Bootloader::plug(const hid::SimDeviceDesc& desc)
{
    if (plugged())
        return;
    // A fresh boot mode starts with an empty flash.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        image_.assign(kCapacity, 0xFF);
        blocks_.clear();
        highestBlockEnd_ = 0;
        endCommands_ = 0;
        checksumErrors_ = 0;
    }
    // Called without the mutex: the bus announces the new device, and a directly connected slot
    // that asks plugged() would otherwise deadlock.
    const int h = bus_.plug(desc, this);
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = h;
}

void Bootloader::unplug()
{
    int h;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        h = handle_;
        // Cleared before the bus is told, so answer() sends nothing more and a report still on its
        // way is counted as arriving while unplugged.
        handle_ = -1;
    }
    if (h >= 0)
        bus_.unplug(h);
}

bool Bootloader::plugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ >= 0;
}

void Bootloader::setFailAtEnd(std::optional<uint8_t> status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failAtEnd_ = status;
}

void Bootloader::setStopAfterBlocks(std::optional<std::size_t> count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopAfter_ = count;
}

void Bootloader::setAckOffset(int offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ackOffset_ = offset;
}

void Bootloader::setFixedAck(std::optional<uint16_t> number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fixedAck_ = number;
}

void Bootloader::setSilentAtEnd(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silentAtEnd_ = silent;
}

void Bootloader::setKeepOldFirmware(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepOldFirmware_ = keep;
}

void Bootloader::setOnInstalled(std::function<void(uint8_t)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onInstalled_ = std::move(handler);
}

std::vector<uint16_t> Bootloader::blocksWritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::size_t Bootloader::endCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return endCommands_;
}

std::size_t Bootloader::checksumErrors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return checksumErrors_;
}

std::vector<uint8_t> Bootloader::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

std::size_t Bootloader::reportsReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::size_t Bootloader::reportsWhileUnplugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reportsWhileUnplugged_;
}

// The caller holds mutex_. The message follows the report ID and the rest of the report stays
// zero, so it may be 64 bytes long at most.
void Bootloader::answer(std::initializer_list<uint8_t> message)
{
    uint8_t report[kReportLength] = {};
    report[0] = 1;
    std::copy(message.begin(), message.end(), report + 1);
    if (handle_ >= 0)
        bus_.pushInput(handle_, report, sizeof report);
}

void Bootloader::onOutputReport(const uint8_t* report, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++reports_;
    if (handle_ < 0) {
        ++reportsWhileUnplugged_;
        return;
    }
    // Below two bytes there is an ID but no message code to look at.
    if (length < 2)
        return;
    const uint8_t* msg = report + 1;
    const std::size_t size = length - 1;
    switch (msg[0]) {
    case core::WriteBlock:
        handleWriteBlock(msg, size);
        break;
    case core::WriteEnd:
        handleWriteEnd();
        break;
    default:
        break;
    }
}

// The message holds the code, the block number in bytes 1 and 2, the data in bytes 3 to 34 and the
// byte sum in bytes 35 and 36, both numbers high byte first. A message that is too short gets no
// answer.
void Bootloader::handleWriteBlock(const uint8_t* msg, std::size_t size)
{
    if (size < 1 + core::kWriteBlockLength)
        return;
    const uint16_t number = uint16_t((msg[1] << 8) | msg[2]);
    const uint8_t* data = msg + 3;
    const uint16_t sum = uint16_t((msg[35] << 8) | msg[36]);
    // Checked before the block number is used, so a damaged message cannot write to a wrong place.
    if (sum != core::blockByteSum(data)) {
        ++checksumErrors_;
        answer({core::UpdateFailed, 1});
        return;
    }
    const std::size_t offset = std::size_t(number) * core::kBlockSize;
    // With 32 data bytes per block, number 32767 ends exactly at kCapacity and 32768 is refused.
    if (offset + core::kBlockSize > kCapacity) {
        answer({core::UpdateFailed, 0});
        return;
    }
    std::memcpy(image_.data() + offset, data, core::kBlockSize);
    // A block sent twice is listed twice and overwrites the same bytes.
    blocks_.push_back(number);
    highestBlockEnd_ = std::max(highestBlockEnd_, offset + core::kBlockSize);
    // The block is already stored and listed here. With a limit of 2, blocks one and two are
    // acknowledged, and the third is written but gets no answer.
    if (stopAfter_ && blocks_.size() > *stopAfter_)
        return;
    // A fixed number takes precedence over the offset. The cast wraps, so block 65535 with an
    // offset of 1 is acknowledged as 0.
    const uint16_t ack = fixedAck_ ? *fixedAck_ : uint16_t(number + ackOffset_);
    answer({core::BlockAccepted, uint8_t(ack >> 8), uint8_t(ack)});
}

// Returns 0 when nothing was written or the ID byte is wrong, 2 when the name does not match, and
// 255 when the image passes.
uint8_t Bootloader::checkImage() const
{
    if (highestBlockEnd_ == 0 || image_[0] != core::kImageIdByte)
        return 0;
    // Name: the length byte, then the name; a zero byte may end it early.
    const std::size_t n = image_[core::kImageNameLengthOffset];
    const char* expected = core::kExpectedFirmwareName;
    const std::size_t want = std::strlen(expected);
    if (n < want || std::memcmp(image_.data() + core::kImageNameOffset, expected, want) != 0)
        return 2;
    // A longer length byte passes only if the name ends early: with 5 expected characters and a
    // length of 8, the sixth character has to be zero.
    if (n > want && image_[core::kImageNameOffset + want] != 0)
        return 2;
    return 255;
}

// Silence takes precedence over the forced failure, and that over the check of the image.
void Bootloader::handleWriteEnd()
{
    ++endCommands_;
    if (silentAtEnd_)
        return;
    if (failAtEnd_) {
        answer({core::UpdateFailed, *failAtEnd_});
        return;
    }
    const uint8_t status = checkImage();
    if (status != 255) {
        answer({core::UpdateFailed, status});
        return;
    }
    const double version = double(core::readFloat32Be(image_.data() + core::kImageVersionOffset));
    // Rounding absorbs the float error: 1.23 is stored as about 1.2300000191 and still gives 123.
    const double hundredths = std::round(version * 100.0);
    // 2.55 gives 255 and still fits, 2.56 does not; NaN fails both comparisons. The handler runs
    // before the answer, so the new version is in place when the host hears of completion.
    if (!keepOldFirmware_ && onInstalled_ && hundredths >= 0 && hundredths <= 255)
        onInstalled_(uint8_t(hundredths));
    answer({core::UpdateCompleted});
}

} // namespace sim
