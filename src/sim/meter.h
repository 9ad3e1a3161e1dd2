#pragma once

#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "sim/report_fault.h"
#include "sim/scenario.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// A simulated TQ-RX4 on a SimBus: answers the meter protocol and sends a
// measurement report every 10 ms from its own thread, with plausible torque,
// encoder, input and output behaviour, or replays a scenario's reports.
namespace sim
{

class Meter : public hid::SimEndpoint
{
  public:
    static constexpr uint16_t kVendorId =
        0x1209; // made-up IDs: the udev rule matches the product string
    static constexpr uint16_t kProductId = 0x0001;
    static constexpr uint8_t kFirmwareHundredths = 105;
    static constexpr int32_t kFactoryFilterSamples = 10;
    static constexpr int kTickMs = 10;
    static constexpr std::size_t kMessageLength = 64; // after the report ID
    static constexpr uint8_t kInputReportId = 1;

    static hid::SimDeviceDesc deviceDesc();
    static core::DeviceSettings factorySettings();

    explicit Meter(hid::SimBus& bus);
    ~Meter() override;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // At `path` when one is given (as a re-plug at the node it left).
    void plug(const QString& path = {});
    void unplug();
    bool plugged() const;

    // The generator thread; the destructor stops it.
    void start();
    void stop();
    bool running() const;

    // Scenario mode: the scenario's settings and filter length replace the
    // factory ones (also for FactoryReset), and its reports replace the
    // generated measurements. Call before start().
    void setScenario(const Scenario& scenario);

    // Drops, delays or stops the unasked reports from the next tick on.
    void setReportFault(const ReportFault& fault);
    ReportFault reportFault() const;

    // The firmware version reported, in hundredths (a completed update
    // changes it).
    void setFirmware(uint8_t hundredths);
    uint8_t firmware() const;

    core::DeviceSettings settings() const;
    void setSettings(const core::DeviceSettings& settings);
    int32_t filterLength() const;
    // The answer to a SettingsRequest, as it would be sent now.
    std::array<uint8_t, core::kSettingsReportLength> settingsReport() const;
    // Input reports pushed to the bus since construction (answers included).
    uint64_t reportsSent() const;

    // Advances the simulated physics by one tick and returns the message that
    // tick sends (nothing in scenario mode before the first SettingsRequest).
    // The generator thread calls this; tests call it directly.
    std::vector<uint8_t> tick();
    // One tick as the generator thread runs it: tick(), the report fault,
    // and what is due pushed to the bus.
    void emitTick();
    // The generator's pace: with `due` ticks due since it started and `sent`
    // of them sent (or given up), the ticks to send now; `sent` counts them.
    // Held up (by a loaded machine), it catches up at most kMaxBurst a tick;
    // a backlog beyond kMaxBacklog (a suspend, say) is given up instead.
    static constexpr uint64_t kMaxBurst = 3;
    static constexpr uint64_t kMaxBacklog = 100;
    static uint64_t ticksToSend(uint64_t due, uint64_t& sent);

    void onOutputReport(const uint8_t* report, std::size_t length) override;

  private:
    void run();
    void send(const uint8_t* message, std::size_t length);
    void sendConfirmation(uint8_t code);
    std::vector<uint8_t> simulateLocked();
    float inputVoltageLocked() const;
    float torqueFromVoltageLocked(float volts) const;
    void resetLocked();

    hid::SimBus& bus_;

    // Serialises plugging against pushes, so no report goes to a stale handle.
    mutable std::mutex busMutex_;
    int handle_ = -1;
    uint64_t sent_ = 0;

    mutable std::mutex mutex_;
    core::DeviceSettings settings_;
    int32_t filterSamples_ = kFactoryFilterSamples;
    core::DeviceSettings factory_;
    int32_t factoryFilterSamples_ = kFactoryFilterSamples;
    // Scenario settings report bytes, sent as they are until a write or a
    // factory reset changes the settings.
    std::vector<uint8_t> rawSettings_;
    std::vector<uint8_t> factoryRawSettings_;
    uint8_t firmware_ = kFirmwareHundredths;

    ReportFaultPlan faultPlan_;
    std::vector<std::vector<uint8_t>> held_; // reports a Delay fault holds back

    bool scenarioMode_ = false;
    std::vector<std::vector<uint8_t>> scenarioReports_;
    std::size_t nextScenarioReport_ = 0;
    bool settingsAnswered_ = false;

    // Physics state.
    uint64_t ticks_ = 0;
    std::mt19937 rng_{20240611};
    double counts_ = 0;
    std::deque<float> window_;
    double windowSum_ = 0;
    float torqueMin_ = 0, torqueMax_ = 0;
    bool minMaxValid_ = false;
    bool in1_ = false, in2_ = false;
    uint64_t nextIn1Toggle_ = 150, nextIn2Toggle_ = 320;
    bool out1_ = false, out2_ = false;
    bool triggerHeld_ = false;  // the trigger condition, latched for IN1 on/IN2 off
    uint64_t triggerPhase_ = 0; // reports since the trigger became active

    std::thread thread_;
    bool stopRequested_ = false;
    std::condition_variable stopCv_;
    std::mutex threadMutex_;
};

} // namespace sim
