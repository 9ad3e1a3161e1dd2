/*
 * Checks the messages of a firmware update and the state machine that decides what to send next.
 * start gives block 0, then each bootloader message goes into onInput, which answers with a Step:
 * send a block, send the end, completed, failed, or nothing. The transfer object holds the running
 * state and the position, and the bootloader drives the order. No device is involved, since the
 * tests make the incoming messages themselves.
 */
#include "core/update/update_transfer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Kind = core::UpdateTransfer::Step::Kind;

core::UpdateTransfer::Step accepted(core::UpdateTransfer& t, uint16_t n)
{
    // The block number travels in two bytes, high byte first, after the message code.
    const uint8_t msg[] = {core::BlockAccepted, uint8_t(n >> 8), uint8_t(n)};
    return t.onInput(msg, sizeof msg);
}

core::UpdateTransfer::Step failed(core::UpdateTransfer& t, uint8_t status)
{
    const uint8_t msg[] = {core::UpdateFailed, status};
    return t.onInput(msg, sizeof msg);
}

TEST(FirmwareBlock, MessageLayoutAndByteSum)
{
    std::vector<uint8_t> image(100);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i);

    // A message is 36 bytes: block number, 32 data bytes, and their sum, with both numbers high
    // byte first. Block 1 covers image bytes 32 to 63. Their sum 1520 is 0x05F0, and the block
    // number is not part of it.
    const auto b1 = core::buildWriteBlock(image.data(), image.size(), 1);
    EXPECT_EQ(b1[0], 0x00);
    EXPECT_EQ(b1[1], 0x01);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(b1[std::size_t(2 + i)], 32 + i);
    const unsigned sum = (32 + 63) * 32 / 2; // 1520
    EXPECT_EQ(b1[34], sum >> 8);
    EXPECT_EQ(b1[35], sum & 0xFF);

    // Past the end of the data the block is fill, never a read beyond it.
    const auto b258 = core::buildWriteBlock(image.data(), image.size(), 0x0102);
    EXPECT_EQ(b258[0], 0x01);
    EXPECT_EQ(b258[1], 0x02);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(b258[std::size_t(2 + i)], 0xFF);
    EXPECT_EQ(b258[34], 0x1F);
    EXPECT_EQ(b258[35], 0xE0);

    const auto partial = core::buildWriteBlock(image.data(), image.size(), 3); // bytes 96..127
    // Bytes 96 to 99 are the last real ones and land at 2 to 5, so the fill starts at 6.
    EXPECT_EQ(partial[2 + 3], 99);
    EXPECT_EQ(partial[2 + 4], 0xFF);
}

TEST(FirmwareBlock, ReportFramingAndLengthLimits)
{
    const auto msg = core::buildWriteBlock(nullptr, 0, 5);
    std::array<uint8_t, core::kBootloaderReportBuffer> r{};
    ASSERT_TRUE(core::buildBootloaderReport(core::WriteBlock, msg.data(), msg.size(), 65, r));
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], core::WriteBlock);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), r.begin() + 2));
    // Two bytes of framing and 36 of message end at 38.
    for (std::size_t i = 38; i < r.size(); ++i)
        ASSERT_EQ(r[i], 0) << i;

    // The same buffer is used again, so zeros from 2 on show that the earlier block was cleared.
    ASSERT_TRUE(core::buildBootloaderReport(core::WriteEnd, nullptr, 0, 65, r));
    EXPECT_EQ(r[1], core::WriteEnd);
    for (std::size_t i = 2; i < r.size(); ++i)
        ASSERT_EQ(r[i], 0) << i;

    // 38 is the shortest report that holds this message with its framing, and 256 is the longest
    // one accepted.
    const std::pair<int, bool> lengths[] = {{-1, false}, {0, false},  {37, false},
                                            {38, true},  {256, true}, {257, false}};
    for (const auto& [length, ok] : lengths) {
        // Filled with another value first, so that a zero afterwards must have been written by the
        // call.
        r.fill(0xAA);
        EXPECT_EQ(core::buildBootloaderReport(core::WriteBlock, msg.data(), msg.size(), length, r),
                  ok)
            << length;
        if (!ok) {
            EXPECT_EQ(r[0], 0) << "a refused report leaves a zeroed buffer";
        }
    }
}

TEST(FirmwareTransfer, ProgressLinesAtTheKnownPoints)
{
    struct Case {
        uint32_t blocks;
        uint16_t accepted;
        QString line;
    };
    // The kilobytes are cut to whole ones: 32 blocks make 1 KB, and 63 are still 1 KB. The
    // percentage is the whole part plus one, so 32 of 64 shows 51, and 127 of 128 gives 99 + 1.
    const Case cases[] = {
        {64, 0, "Write: 0KB   (Progress: 2%)"},
        {64, 31, "Write: 1KB   (Progress: 51%)"},
        {64, 62, "Write: 1KB   (Progress: 99%)"},
        {128, 126, "Write: 3KB   (Progress: 100%)"},
    };
    for (const Case& c : cases) {
        core::UpdateTransfer t;
        EXPECT_EQ(t.start(c.blocks).block, 0);
        core::UpdateTransfer::Step s;
        for (uint32_t n = 0; n <= c.accepted; ++n)
            s = accepted(t, uint16_t(n));
        EXPECT_EQ(s.kind, Kind::SendBlock);
        EXPECT_EQ(s.block, c.accepted + 1);
        EXPECT_EQ(s.progressLine, c.line) << c.blocks << " " << c.accepted;
        EXPECT_EQ(s.position, uint32_t(c.accepted) + 1);
    }
}

TEST(FirmwareTransfer, ProgressNeverPassesAHundredPercent)
{
    // A bootloader that acknowledges the same blocks again and again.
    for (const uint32_t blocks : {64u, 128u}) {
        core::UpdateTransfer t;
        t.start(blocks);
        for (int round = 0; round < 3; ++round) {
            // Stopping one short of the last block keeps the transfer sending. For 64 blocks,
            // three rounds make 189 acknowledgements.
            for (uint32_t n = 0; n + 1 < blocks; ++n) {
                const auto s = accepted(t, uint16_t(n));
                EXPECT_LE(s.position, blocks);
                EXPECT_LE(core::progressPercent(s.position, blocks), 100);
                // Takes the number out of the text as well, because the line has to respect the
                // limit just as the helper does.
                const QString percent =
                    s.progressLine.section(QStringLiteral("Progress: "), 1).section('%', 0, 0);
                EXPECT_LE(percent.toInt(), 100) << s.progressLine.toStdString();
            }
        }
    }
    EXPECT_EQ(core::progressPercent(70, 64), 100);
}

TEST(FirmwareTransfer, WholeExchangeEndsAfterTheLastBlock)
{
    core::UpdateTransfer t;
    t.start(192);
    // Block 0 comes from start and not from an acknowledgement, so it is entered by hand, and 191
    // acknowledgements bring the other 191.
    std::vector<uint16_t> sent{0};
    for (uint16_t n = 0; n < 191; ++n) {
        const auto s = accepted(t, n);
        ASSERT_EQ(s.kind, Kind::SendBlock);
        sent.push_back(s.block);
    }
    EXPECT_EQ(sent.size(), 192u);
    EXPECT_EQ(sent.back(), 191);
    EXPECT_EQ(accepted(t, 191).kind, Kind::SendEnd);
    // Acknowledged beyond the end: the end again, never a block past it.
    EXPECT_EQ(accepted(t, 500).kind, Kind::SendEnd);
    // Sending the end does not finish the transfer. It runs until the bootloader reports the
    // result.
    EXPECT_TRUE(t.running());

    const uint8_t done[] = {core::UpdateCompleted};
    EXPECT_EQ(t.onInput(done, 1).kind, Kind::Completed);
    EXPECT_FALSE(t.running());
}

TEST(FirmwareTransfer, TheBootloaderChoosesTheNextBlock)
{
    core::UpdateTransfer t;
    t.start(64);
    // The next block follows the acknowledged number, even backwards. 65535 + 1 wraps to 0 in 16
    // bits, so that number asks for the start again instead of counting as past the end.
    EXPECT_EQ(accepted(t, 10).block, 11);
    EXPECT_EQ(accepted(t, 3).block, 4);
    EXPECT_EQ(accepted(t, 65535).block, 0);
    EXPECT_EQ(accepted(t, 65535).kind, Kind::SendBlock);
}

TEST(FirmwareTransfer, FailuresEndTheTransferWithTheirLine)
{
    // Statuses from 5 up have no text, but they still end the transfer, so an empty line does not
    // mean success.
    const std::pair<uint8_t, QString> cases[] = {
        {0, "Program size error"},
        {1, "Check sum error"},
        {2, "Firmware name name error"},
        {3, "Hardware mismatch error"},
        {4, "Version error"},
        {5, ""},
        {7, ""},
        {255, ""},
    };
    for (const auto& [status, line] : cases) {
        EXPECT_EQ(core::failureLine(status), line);
        core::UpdateTransfer t;
        t.start(64);
        // Moves the position off zero, so the check for 0 below shows that a failure resets it.
        accepted(t, 0);
        const auto s = failed(t, status);
        EXPECT_EQ(s.kind, Kind::Failed);
        EXPECT_EQ(s.status, status);
        EXPECT_FALSE(t.running());
        EXPECT_EQ(t.position(), 0u);
    }
    // Right after block 0, too.
    core::UpdateTransfer t;
    t.start(64);
    EXPECT_EQ(failed(t, 1).kind, Kind::Failed);
}

TEST(FirmwareTransfer, IgnoresWhatItCannotActOn)
{
    core::UpdateTransfer t;
    // Nothing runs yet: no block may go out and no result may be claimed.
    EXPECT_EQ(accepted(t, 0).kind, Kind::None);
    EXPECT_EQ(failed(t, 1).kind, Kind::None);
    const uint8_t done[] = {core::UpdateCompleted};
    EXPECT_EQ(t.onInput(done, 1).kind, Kind::None);

    t.start(64);
    // Besides an empty message and codes that lead to no step, this has two that are cut short: an
    // acknowledgement without its low byte and a failure without its status. Neither may be acted
    // on with a byte that was not received.
    const std::vector<std::vector<uint8_t>> ignored = {
        {}, {0}, {20}, {99}, {103}, {core::BlockAccepted, 0}, {core::UpdateFailed}};
    for (const auto& m : ignored)
        EXPECT_EQ(t.onInput(m.data(), m.size()).kind, Kind::None) << m.size();
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.position(), 0u);

    // After an abort a late acknowledgement must not send another block.
    t.abort();
    EXPECT_EQ(accepted(t, 0).kind, Kind::None);
}

} // namespace
