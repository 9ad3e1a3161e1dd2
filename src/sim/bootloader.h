#pragma once

#include "hid/sim_bus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A simulated boot mode of the meter: takes the image block by block,
// acknowledges each block, checks the image on the final command and answers
// with the outcome. Fault modes let tests and demos drive every ending.
namespace sim
{

class Bootloader : public hid::SimEndpoint
{
  public:
    static constexpr const char* kProduct = "USB bootloader";
    static constexpr uint16_t kVendorId =
        0x1209; // made-up IDs: the udev rule matches the product string
    static constexpr uint16_t kProductId = 0x0002;
    static constexpr int kReportLength = 65; // report ID included
    static constexpr std::size_t kCapacity = 1048576;

    explicit Bootloader(hid::SimBus& bus);
    ~Bootloader() override;
    Bootloader(const Bootloader&) = delete;
    Bootloader& operator=(const Bootloader&) = delete;

    // Plugs with the standard description; `desc` variants let tests plug a
    // read-only device or one with odd report lengths.
    void plug();
    void plug(const hid::SimDeviceDesc& desc);
    void unplug();
    bool plugged() const;
    int handle() const { return handle_; }
    static hid::SimDeviceDesc standardDesc();

    // Answer the final command with a failure of this status (0..255).
    void setFailAtEnd(std::optional<uint8_t> status);
    // Stop answering once this many blocks have been taken (0: silent from the start).
    void setStopAfterBlocks(std::optional<std::size_t> count);
    // Acknowledge block n as n + offset (mod 65536) instead of n.
    void setAckOffset(int offset);
    // Acknowledge every block with this number.
    void setFixedAck(std::optional<uint16_t> number);
    // Do nothing on the final command (neither completed nor failed).
    void setSilentAtEnd(bool silent);
    // Report a completed update but leave the old firmware in place.
    void setKeepOldFirmware(bool keep);

    // Called after a completed update with the version the meter runs from
    // now on, in hundredths, as its settings report carries it. An image
    // whose version does not fit that byte leaves the old firmware.
    void setOnInstalled(std::function<void(uint8_t hundredths)> handler);

    // What was received, for tests.
    std::vector<uint16_t> blocksWritten() const;
    std::size_t endCommands() const;
    std::size_t checksumErrors() const;
    std::vector<uint8_t> image() const; // kCapacity bytes, 0xFF where nothing was written
    std::size_t reportsReceived() const;
    // Output reports that arrived while unplugged (must stay 0).
    std::size_t reportsWhileUnplugged() const;

    void onOutputReport(const uint8_t* report, std::size_t length) override;

  private:
    void answer(std::initializer_list<uint8_t> message);
    void handleWriteBlock(const uint8_t* msg, std::size_t size);
    void handleWriteEnd();
    uint8_t checkImage() const; // 255 when the image is fine

    hid::SimBus& bus_;
    mutable std::mutex mutex_;
    int handle_ = -1;
    std::optional<uint8_t> failAtEnd_;
    std::optional<std::size_t> stopAfter_;
    int ackOffset_ = 0;
    std::optional<uint16_t> fixedAck_;
    bool silentAtEnd_ = false;
    bool keepOldFirmware_ = false;
    std::function<void(uint8_t)> onInstalled_;

    std::vector<uint8_t> image_;
    std::vector<uint16_t> blocks_;
    std::size_t highestBlockEnd_ = 0; // bytes covered by the highest block written
    std::size_t endCommands_ = 0;
    std::size_t checksumErrors_ = 0;
    std::size_t reports_ = 0;
    std::size_t reportsWhileUnplugged_ = 0;
};

} // namespace sim
