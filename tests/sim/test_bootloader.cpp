/*
 * Checks how the simulated bootloader answers blocks, judges a finished image and misbehaves on
 * demand, all over a simulated USB link. A test builds an image in memory, cuts it into 32-byte
 * blocks and writes them as output reports. The answers come back through the Qt event loop and
 * pile up in one vector. That vector only grows until a test clears it, so the counts and
 * positions used run from the last clear.
 */
#include "core/update/update_transfer.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using Message = std::vector<uint8_t>;

// The bootloader as the update window sees it: opened through a sim
// controller, its answers collected on the GUI thread.
class BootloaderLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        controller = hid::createSimController(bus);
        boot.plug();
        int found = -1;
        controller->enumerate([&](const hid::DeviceInfo& info, int index) {
            if (info.product == QLatin1String("USB bootloader"))
                found = index;
            // True asks for the next device, so the search ends at the first match and found stays
            // -1 if there is none.
            return found < 0;
        });
        ASSERT_GE(found, 0);
        device = controller->checkOutByIndex(found);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->outputReportLength(), sim::Bootloader::kReportLength);
        device->setDataEvent([this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
            // Three bytes are kept so that an answer compares equal to a three-byte Message,
            // whatever else the report carries.
            answers.emplace_back(data, data + std::min<uint16_t>(size, 3));
        });
    }
    // The vector of answers is declared after the device and so destroyed before it; closing the
    // device here keeps its callback from outliving what it fills.
    void TearDown() override { device.reset(); }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    void send(uint8_t command, const uint8_t* data, std::size_t count)
    {
        std::array<uint8_t, core::kBootloaderReportBuffer> r{};
        ASSERT_TRUE(core::buildBootloaderReport(command, data, count, 65, r));
        ASSERT_TRUE(device->writeReport(r.data(), 65));
    }
    void sendBlock(const std::vector<uint8_t>& image, uint16_t n, bool corrupt = false)
    {
        auto m = core::buildWriteBlock(image.data(), image.size(), n);
        if (corrupt)
            m[35] ^= 1;
        send(core::WriteBlock, m.data(), m.size());
    }
    void sendEnd() { send(core::WriteEnd, nullptr, 0); }
    // Waits for the answers the event loop brings; the deadline only keeps a
    // broken build from hanging.
    bool waitAnswers(std::size_t n)
    {
        QDeadlineTimer deadline(10000);
        while (answers.size() < n && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return answers.size() >= n;
    }
    // A header the bootloader takes, `size` bytes.
    static std::vector<uint8_t> goodImage(std::size_t size, const char* name = "TQ-RX4")
    {
        // The size must be at least 15 plus the length of the name: the default six letters fill
        // bytes 15 to 20, with their count in byte 14.
        std::vector<uint8_t> img(size, 0x5A);
        img[0] = 0xD1;
        img[14] = uint8_t(std::strlen(name));
        std::copy(name, name + std::strlen(name), img.begin() + 15);
        return img;
    }
    void sendAll(const std::vector<uint8_t>& img)
    {
        // Rounds up: 100 bytes make 131 / 32 = 4 blocks, 64 bytes make 2. The wait below counts
        // from an empty vector, so clear it before calling.
        const std::size_t blocks = (img.size() + 31) / 32;
        for (std::size_t n = 0; n < blocks; ++n)
            sendBlock(img, uint16_t(n));
        ASSERT_TRUE(waitAnswers(blocks));
    }

    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller;
    sim::Bootloader boot{bus};
    std::unique_ptr<hid::HidDevice> device;
    std::vector<Message> answers;
};

TEST_F(BootloaderLink, AcceptsBlocksAndCompletesAGoodImage)
{
    const auto img = goodImage(100);
    sendBlock(img, 3); // any order the PC chooses
    sendBlock(img, 0);
    sendBlock(img, 1);
    sendBlock(img, 2);
    ASSERT_TRUE(waitAnswers(4));
    // The block number comes back high byte first, so block 3 reads 0, 3.
    EXPECT_EQ(answers[0], (Message{core::BlockAccepted, 0, 3}));
    EXPECT_EQ(answers[3], (Message{core::BlockAccepted, 0, 2}));
    sendEnd();
    ASSERT_TRUE(waitAnswers(5));
    EXPECT_EQ(answers[4][0], core::UpdateCompleted);
    EXPECT_EQ(boot.blocksWritten(), (std::vector<uint16_t>{3, 0, 1, 2}));
    // Block 3 covers bytes 96 to 127, of which the image supplies only 96 to 99.
    const auto stored = boot.image();
    EXPECT_TRUE(std::equal(img.begin(), img.end(), stored.begin()));
    EXPECT_EQ(stored[100], 0xFF) << "the block past the data carries fill";
    EXPECT_EQ(stored[128], 0xFF) << "nothing beyond the blocks written";
}

TEST_F(BootloaderLink, RefusesBadBlocksAndBadImages)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint8_t status;
    };
    auto wrongId = goodImage(64);
    wrongId[0] = 0x00;
    // The lower-case name has the right length, so its refusal shows that letter case counts.
    const Case cases[] = {
        {"wrong identification byte", wrongId, 0},
        {"wrong name", goodImage(64, "tq-rx4"), 2},
        {"name too short", goodImage(64, "TQ-RX"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        sendAll(c.image);
        sendEnd();
        // Two block answers, then the verdict on the image.
        ASSERT_TRUE(waitAnswers(3));
        EXPECT_EQ(answers[2], (Message{core::UpdateFailed, c.status, 0}));
    }

    // A damaged block is refused at once, with no end command. The count of 1 also shows that the
    // bad images above had intact checksums.
    answers.clear();
    sendBlock(goodImage(64), 0, /*corrupt=*/true);
    ASSERT_TRUE(waitAnswers(1));
    EXPECT_EQ(answers[0], (Message{core::UpdateFailed, 1, 0}));
    EXPECT_EQ(boot.checksumErrors(), 1u);
}

TEST_F(BootloaderLink, FaultModes)
{
    const auto img = goodImage(64);
    // The modes change right after each write, so the expected answers rely on being composed
    // during the write.
    boot.setAckOffset(1);
    sendBlock(img, 0);
    boot.setAckOffset(0);
    boot.setFixedAck(65535);
    sendBlock(img, 1);
    boot.setFixedAck(std::nullopt);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(answers[0], (Message{core::BlockAccepted, 0, 1}));
    EXPECT_EQ(answers[1], (Message{core::BlockAccepted, 0xFF, 0xFF}));

    boot.setFailAtEnd(uint8_t(7));
    sendEnd();
    ASSERT_TRUE(waitAnswers(3));
    EXPECT_EQ(answers[2], (Message{core::UpdateFailed, 7, 0}));

    // The two blocks sent earlier count towards the three. The failure code 7 has not been
    // cleared, so the end command still fails on a good image.
    boot.setStopAfterBlocks(3);
    sendBlock(img, 0); // third block taken: answered
    sendBlock(img, 1); // fourth: taken, silent
    sendEnd();
    ASSERT_TRUE(waitAnswers(5));
    EXPECT_EQ(answers[3], (Message{core::BlockAccepted, 0, 0}));
    EXPECT_EQ(answers[4][0], core::UpdateFailed) << "the end still answers";
    // Blocks sent twice are listed twice, and the end command does not empty the list.
    EXPECT_EQ(boot.blocksWritten().size(), 4u);
}

} // namespace
