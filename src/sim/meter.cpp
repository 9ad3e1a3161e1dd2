/*
 * Simulates the meter: a thread produces one measurement per tick, computed from made-up torque
 * and encoder signals or replayed from a scenario, and passes it through the fault plan to the
 * bus. Commands from the host arrive in onOutputReport() on the writer's thread and change the
 * same settings that the simulation reads. mutex_ guards that shared state, busMutex_ the bus
 * handle and the sent count, and threadMutex_ the stop flag. mutex_ and busMutex_ are taken one
 * after the other and not nested, so they cannot block each other.
 */
#include "sim/meter.h"

#include "core/meter/codec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#ifdef __linux__
#include <pthread.h>
#endif

namespace sim
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDt = Meter::kTickMs / 1000.0;
// The simulated encoder disc; the configured counts per revolution only
// matter for the auto reset, as on the real meter.
constexpr double kEncoderLines = 1000.0;
constexpr float kZeroVolts = 5.0f; // the bipolar sensor's zero
// Steps over the 0-10 V input, so 5 V is 8192 and the highest reading is 16383.
constexpr int kAdcFullScale = 16384;
// Bounds the averaging window, whatever filter length the settings hold.
constexpr int kMaxFilterSamples = 500;

// Reports per trigger period, by the index of the period list.
constexpr uint32_t kTriggerPeriodReports[] = {1,    5,    10,   20,    50,    100,    200,   500,
                                              1000, 3000, 6000, 30000, 90000, 180000, 360000};

// The coefficients are in Nm; unit 1 shows 100 times the number, so 2 Nm reads 200.
float unitFactor(uint8_t torqueUnit)
{
    return torqueUnit == 1 ? 100.0f : 1.0f;
}

// Converts from revolutions per second: 2.5 becomes 150 with unit 1 and 9000 with unit 2.
double speedFactor(uint8_t speedUnit)
{
    switch (speedUnit) {
    case 1:
        return 60.0;
    case 2:
        return 3600.0;
    default:
        return 1.0;
    }
}

// Output with hysteresis. With on >= off it switches on at or above `on` and
// off at or below `off`; with on < off the other way round.
bool hysteresis(bool state, float value, float on, float off)
{
    // With on = 30 and off = 25, the output switches on at 30, stays on at 27 and goes off at 25.
    // With on = 5 and off = 10, it switches on at 5 and off at 10.
    if (on >= off) {
        if (!state && value >= on)
            return true;
        if (state && value <= off)
            return false;
    } else {
        if (!state && value <= on)
            return true;
        if (state && value >= off)
            return false;
    }
    return state;
}

bool between(float value, float a, float b)
{
    // Both limits are included and may be given in either order.
    return value >= std::min(a, b) && value <= std::max(a, b);
}

} // namespace

hid::SimDeviceDesc Meter::deviceDesc()
{
    hid::SimDeviceDesc d;
    d.product = QStringLiteral("TQ-KVAR");
    d.vendorId = kVendorId;
    d.productId = kProductId;
    d.readWrite = true;
    // One more than the message, for the report ID in front.
    d.outputReportLength = int(kMessageLength) + 1;
    d.inputReportLength = int(kMessageLength) + 1;
    return d;
}

// The constructor also keeps these as the state that a factory reset restores, until setScenario()
// replaces it.
core::DeviceSettings Meter::factorySettings()
{
    core::DeviceSettings s;
    s.AdcOffset = 0.0f;
    s.AdcCoef = 20.0f; // Nm per volt: +-100 Nm over the 0-10 V input
    s.AdcCalibOffset = 0.0f;
    s.AdcDecimalPoint = 2;
    s.TorqueUnit = 0;
    s.AdcFilterLength = kFactoryFilterSamples;
    s.EncOffset = 0.0f;
    s.EncCoef = 0.001f; // revolutions per count
    s.EncDecimalPoint = 1;
    s.TriggerStart = 10.0f;
    s.TriggerStop = 50.0f;
    s.CountsPerRevol = 1000;
    s.PosAutoReset = 0;
    s.EncInputMode = 0;
    s.TriggerPeriod = 0;
    s.TriggerSource = 0;
    // A nonzero source means torque and zero means position, so output 1 follows torque with 30
    // and 25, and output 2 follows position with 15 and 5.
    s.Pk1Source = 1;
    s.Pk2Source = 0;
    s.Pk1On = 30.0f;
    s.Pk1Off = 25.0f;
    s.Pk2On = 15.0f;
    s.Pk2Off = 5.0f;
    s.ModbusAddress = 1;
    s.ModbusBaud = 0;
    s.TriggerSaveToSD = 0;
    s.DefaultDisplay = 0;
    s.SpeedUnit = 1;
    s.PositionUnit = 1;
    return s;
}

// Members are initialised in the order of their declaration, so settings_ has to be declared
// before factory_, which copies it.
Meter::Meter(hid::SimBus& bus) : bus_(bus), settings_(factorySettings()), factory_(settings_) {}

Meter::~Meter()
{
    // The thread uses this object's members, and destroying a std::thread that was not joined ends
    // the process.
    stop();
    unplug();
}

void Meter::plug(const QString& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A fresh connection replays the scenario from its start once asked.
        settingsAnswered_ = false;
        nextScenarioReport_ = 0;
        // Reports held back during an earlier connection must not turn up in the new one.
        held_.clear();
    }
    std::lock_guard<std::mutex> lock(busMutex_);
    if (handle_ < 0)
        handle_ = bus_.plug(deviceDesc(), this, path);
}

void Meter::unplug()
{
    // Held across the bus call, so send() cannot push to a handle that is just being removed.
    std::lock_guard<std::mutex> lock(busMutex_);
    if (handle_ >= 0) {
        bus_.unplug(handle_);
        handle_ = -1;
    }
}

bool Meter::plugged() const
{
    std::lock_guard<std::mutex> lock(busMutex_);
    return handle_ >= 0;
}

// thread_ itself has no lock, so start(), stop() and running() belong on one controlling thread. A
// second start() does nothing.
void Meter::start()
{
    if (thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Still true after an earlier stop(); without this the new thread would end after its
        // first round.
        stopRequested_ = false;
    }
    thread_ = std::thread(&Meter::run, this);
}

void Meter::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Set under the lock that run() waits with, so the wake-up cannot fall between its check
        // of the flag and its sleep.
        stopRequested_ = true;
    }
    stopCv_.notify_all();
    // Waits for a tick in progress; afterwards the thread can be started again.
    thread_.join();
}

bool Meter::running() const
{
    return thread_.joinable();
}

void Meter::setScenario(const Scenario& scenario)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scenarioMode_ = true;
    scenarioReports_ = scenario.reports;
    nextScenarioReport_ = 0;
    if (!scenario.settings.empty()) {
        float version = 0;
        core::DeviceSettings s;
        core::decodeSettingsReport(scenario.settings.data(), scenario.settings.size(), s, version);
        settings_ = s;
        // Kept beside the decoded settings, so that a settings request gets exactly these bytes
        // back.
        rawSettings_ = scenario.settings;
        // Byte 1 of a settings report is the firmware version in hundredths.
        firmware_ = scenario.settings[1];
    }
    faultPlan_.set(scenario.fault);
    if (scenario.filterSamples)
        filterSamples_ = *scenario.filterSamples;
    // The simulation averages over filterSamples_; the field in the settings is kept equal to it.
    settings_.AdcFilterLength = filterSamples_;
    // The scenario's state becomes the factory state, so a factory reset returns to it rather than
    // to factorySettings().
    factory_ = settings_;
    factoryRawSettings_ = rawSettings_;
    factoryFilterSamples_ = filterSamples_;
}

core::DeviceSettings Meter::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void Meter::setSettings(const core::DeviceSettings& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    filterSamples_ = settings.AdcFilterLength;
    // Otherwise settingsReport() would go on answering with the scenario's bytes instead of the
    // new settings.
    rawSettings_.clear();
}

int32_t Meter::filterLength() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return filterSamples_;
}

std::array<uint8_t, core::kSettingsReportLength> Meter::settingsReport() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::array<uint8_t, core::kSettingsReportLength> out{};
    // The scenario's bytes take precedence when they are complete; otherwise the report is encoded
    // from the present settings.
    if (rawSettings_.size() == out.size())
        std::copy(rawSettings_.begin(), rawSettings_.end(), out.begin());
    else
        out = core::encodeSettingsReport(settings_, firmware_);
    return out;
}

// Counts every report handed to the bus, confirmations and answers included, but none that a fault
// dropped or that came while unplugged.
uint64_t Meter::reportsSent() const
{
    std::lock_guard<std::mutex> lock(busMutex_);
    return sent_;
}

void Meter::run()
{
#ifdef __linux__
    // Named so that measurements of the program can leave the device's own
    // work out: on a real bench it runs in the meter, not on the PC.
    pthread_setname_np(pthread_self(), "sim-meter");
#endif
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(kTickMs);
    const auto start = clock::now();
    uint64_t sent = 0; // reports sent (or dropped) since start
    for (;;) {
        // Pacing from a fixed origin keeps the long-run rate exact.
        const uint64_t due = uint64_t((clock::now() - start) / period);
        for (uint64_t burst = ticksToSend(due, sent); burst > 0; --burst)
            emitTick();
        std::unique_lock<std::mutex> lock(threadMutex_);
        // Sleeps until the next tick is due, or less when stop() asks. The predicate also filters
        // out spurious wake-ups.
        if (stopCv_.wait_until(lock, start + (due + 1) * period, [this] { return stopRequested_; }))
            return;
    }
}

// Returns how many ticks to produce now and counts them as sent. A small delay is caught up, at
// most kMaxBurst ticks per round: due 10 and sent 7 give 3 if the limits allow.
uint64_t Meter::ticksToSend(uint64_t due, uint64_t& sent)
{
    // Too far behind, as after the PC slept: the missed ticks are skipped and only the newest one
    // is left to send.
    if (due > sent + kMaxBacklog)
        sent = due - 1;
    // The comparison comes first because the unsigned difference would wrap if sent were ahead.
    const uint64_t burst = std::min(due > sent ? due - sent : 0, kMaxBurst);
    sent += burst;
    return burst;
}

// The fault decision is made under mutex_, and sending happens after it is released. An empty
// message means there is nothing to send and does not advance the fault plan.
void Meter::emitTick()
{
    std::vector<uint8_t> message = tick();
    if (message.empty())
        return;
    std::vector<std::vector<uint8_t>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (faultPlan_.next()) {
        case ReportFaultPlan::Action::Drop:
            return;
        case ReportFaultPlan::Action::Hold:
            held_.push_back(std::move(message));
            return;
        case ReportFaultPlan::Action::Send:
            // Held reports go out before the present one, in their original order: after two held
            // ticks, the third sends three reports in a row.
            due.swap(held_);
            due.push_back(std::move(message));
            break;
        }
    }
    for (const std::vector<uint8_t>& m : due)
        send(m.data(), m.size());
}

void Meter::setReportFault(const ReportFault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faultPlan_.set(fault);
}

ReportFault Meter::reportFault() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faultPlan_.fault();
}

// The factory copy is changed as well, so a factory reset does not bring the old version back.
void Meter::setFirmware(uint8_t hundredths)
{
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_ = hundredths;
    // Scenario settings are sent as they are, version byte included.
    for (std::vector<uint8_t>* raw : {&rawSettings_, &factoryRawSettings_})
        if (raw->size() > 1)
            (*raw)[1] = hundredths;
}

uint8_t Meter::firmware() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

// Pads a short message with zeros to the full report and cuts a longer one. Both the simulation
// thread and the writer's thread come through here; while unplugged the message is lost and not
// counted.
void Meter::send(const uint8_t* message, std::size_t length)
{
    uint8_t report[kMessageLength + 1] = {};
    report[0] = kInputReportId;
    std::memcpy(report + 1, message, std::min(length, kMessageLength));
    std::lock_guard<std::mutex> lock(busMutex_);
    if (handle_ < 0)
        return;
    bus_.pushInput(handle_, report, sizeof report);
    ++sent_;
}

// A confirmation is the command's own code followed by zeros.
void Meter::sendConfirmation(uint8_t code)
{
    send(&code, 1);
}

std::vector<uint8_t> Meter::tick()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (scenarioMode_) {
        // A scenario waits until the host has asked for the settings, so none of its reports are
        // lost before the host listens.
        if (!settingsAnswered_ || scenarioReports_.empty())
            return {};
        const std::vector<uint8_t>& r = scenarioReports_[nextScenarioReport_];
        // Starts over after the last report: three reports go out as 0, 1, 2, 0.
        nextScenarioReport_ = (nextScenarioReport_ + 1) % scenarioReports_.size();
        return r;
    }
    return simulateLocked();
}

float Meter::inputVoltageLocked() const
{
    // Before the first sample the input counts as the sensor's zero, which also avoids a division
    // by zero.
    return window_.empty() ? kZeroVolts : float(windowSum_ / double(window_.size()));
}

// The caller holds mutex_. With the factory settings, 6 V gives (6 - 5) * 20 = 20 Nm.
float Meter::torqueFromVoltageLocked(float volts) const
{
    const float measured = volts - settings_.AdcCalibOffset;
    return (measured - kZeroVolts) * settings_.AdcCoef * unitFactor(settings_.TorqueUnit) +
           settings_.AdcOffset;
}

std::vector<uint8_t> Meter::simulateLocked()
{
    // Time is counted in ticks and not read from a clock, so late or bundled ticks do not distort
    // the curves.
    const double t = double(ticks_) * kDt;
    ++ticks_;

    // Torque: a slow swing with a faster ripple and some converter noise,
    // seen as a 0-10 V signal around the sensor's 5 V zero.
    std::normal_distribution<float> noise(0.0f, 0.003f);
    const double trueTorque =
        35.0 * std::sin(2 * kPi * t / 6.5) + 8.0 * std::sin(2 * kPi * t / 1.7 + 1.0);
    // The swing peaks at 43 Nm, about 2.15 V, so the signal stays well inside the range. The extra
    // 0.02 V reads as 0.4 Nm at the factory coefficient until the zero is calibrated.
    const float volts =
        std::clamp(float(kZeroVolts + trueTorque / 20.0 + 0.02) + noise(rng_), 0.0f, 10.0f);

    // Only the value used here is limited; the stored one is reported back unchanged.
    const int filter = std::clamp<int>(filterSamples_, 1, kMaxFilterSamples);
    window_.push_back(volts);
    windowSum_ += volts;
    // A loop, because a shorter filter setting can make many samples surplus at once: going from
    // 100 to 10 removes 91 after the new one was added.
    while (int(window_.size()) > filter) {
        windowSum_ -= window_.front();
        window_.pop_front();
    }
    const float torque = torqueFromVoltageLocked(inputVoltageLocked());

    // After a reset both extremes start from the present torque, not from old values.
    if (!minMaxValid_) {
        torqueMin_ = torqueMax_ = torque;
        minMaxValid_ = true;
    }
    torqueMin_ = std::min(torqueMin_, torque);
    torqueMax_ = std::max(torqueMax_, torque);

    // Encoder: the shaft swings back and forth; input A alone cannot see the
    // direction, so it only counts up.
    const double revPerSec = 2.5 * std::sin(2 * kPi * t / 24.0);
    // Counts moved in this tick. The fraction stays in counts_, so slow movement is not lost.
    double delta = revPerSec * kEncoderLines * kDt;
    if (settings_.EncInputMode == 1)
        delta = std::fabs(delta);
    counts_ += delta;
    if (settings_.PosAutoReset && settings_.CountsPerRevol > 0) {
        counts_ = std::fmod(counts_, double(settings_.CountsPerRevol));
        // fmod keeps the sign: with 1000 counts per revolution, -3 stays -3 and is lifted to 997.
        if (counts_ < 0)
            counts_ += settings_.CountsPerRevol;
    }
    // Position uses whole counts as an encoder gives them, while speed uses the exact movement and
    // so does not jitter.
    const float position = float(std::floor(counts_) * settings_.EncCoef + settings_.EncOffset);
    const float speed = float(delta / kDt * settings_.EncCoef * speedFactor(settings_.SpeedUnit));

    if (ticks_ >= nextIn1Toggle_) {
        in1_ = !in1_;
        // The input keeps its level for 100 to 400 reports, both ends included.
        nextIn1Toggle_ = ticks_ + std::uniform_int_distribution<int>(100, 400)(rng_);
    }
    if (ticks_ >= nextIn2Toggle_) {
        in2_ = !in2_;
        nextIn2Toggle_ = ticks_ + std::uniform_int_distribution<int>(200, 600)(rng_);
    }

    // The previous state goes in because between the two limits the output keeps it.
    out1_ = hysteresis(out1_, settings_.Pk1Source ? torque : position, settings_.Pk1On,
                       settings_.Pk1Off);
    out2_ = hysteresis(out2_, settings_.Pk2Source ? torque : position, settings_.Pk2On,
                       settings_.Pk2Off);

    bool condition = false;
    switch (settings_.TriggerSource) {
    case 0:
        condition = true;
        break;
    case 1:
        condition = in1_ && !in2_;
        break;
    case 2:
        condition = in1_;
        break;
    case 3:
        condition = between(torque, settings_.TriggerStart, settings_.TriggerStop);
        break;
    case 4:
        condition = between(position, settings_.TriggerStart, settings_.TriggerStop);
        break;
    default:
        break;
    }
    // While the condition holds the trigger fires once per configured period,
    // starting with the report on which it became true.
    bool fire = false;
    if (condition) {
        const std::size_t periods = std::size(kTriggerPeriodReports);
        // A period index past the end of the list fires on every report.
        const uint32_t every =
            settings_.TriggerPeriod < periods ? kTriggerPeriodReports[settings_.TriggerPeriod] : 1;
        // With a period of 5 it fires at phases 0, 5 and 10. The phase returns to 0 when the
        // condition ends, so the next start fires at once.
        fire = triggerPhase_ % every == 0;
        ++triggerPhase_;
    } else {
        triggerPhase_ = 0;
    }

    core::LiveMeasurement m;
    m.TriggerActive = fire ? 1 : 0;
    m.Torque = torque;
    m.Position = position;
    m.TorqueMin = torqueMin_;
    m.TorqueMax = torqueMax_;
    m.Speed = speed;
    const float measured = volts - settings_.AdcCalibOffset;
    // Taken from the present sample and not the filtered mean. The limit keeps 10 V at 16383
    // instead of 16384.
    m.AdcRaw = std::clamp(int(std::lround(measured / 10.0f * kAdcFullScale)), 0, kAdcFullScale - 1);
    const float scale = settings_.AdcCoef * unitFactor(settings_.TorqueUnit);
    // The voltage at which the torque reads zero: an offset of 10 with a scale of 20 gives 5 - 0.5
    // = 4.5 V, or 7373 steps. A zero scale has no such point, so the sensor's own zero is used.
    const float zeroVolts = scale != 0.0f ? kZeroVolts - settings_.AdcOffset / scale : kZeroVolts;
    m.AdcRawZero = int32_t(std::lround(zeroVolts / 10.0f * kAdcFullScale));
    m.Out1Active = out1_ ? 1 : 0;
    m.Out2Active = out2_ ? 1 : 0;
    m.In1Active = in1_ ? 1 : 0;
    m.In2Active = in2_ ? 1 : 0;
    // Only the displayed value is rounded, to at most four decimals; with 2, a torque of 12.346
    // shows as 12.35.
    const double decimals = std::pow(10.0, std::min<int>(settings_.AdcDecimalPoint, 4));
    m.DisplayTorque = float(std::round(double(torque) * decimals) / decimals);

    const auto encoded = core::encodeMeasurement(m);
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

// No lock is held on entry, because settingsReport(), filterLength() and send() take their own and
// a std::mutex cannot be locked twice by one thread.
void Meter::onOutputReport(const uint8_t* report, std::size_t length)
{
    if (length < 2)
        return;
    const uint8_t* msg = report + 1;
    const std::size_t size = length - 1;
    const uint8_t code = msg[0];

    switch (code) {
    case core::SettingsRequest: {
        const auto answer = settingsReport();
        send(answer.data(), answer.size());
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after the answer was sent, so the first scenario report cannot overtake the settings
        // report.
        settingsAnswered_ = true;
        return;
    }
    case core::FilterLengthRequest: {
        const auto answer = core::encodeFilterLengthReport(filterLength());
        send(answer.data(), answer.size());
        return;
    }
    case core::AdcConfig:
    case core::EncoderConfig:
    case core::TriggerConfig:
    case core::Pk1Config:
    case core::Pk2Config:
    case core::GlobalConfig: {
        bool applied = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The message is applied to copies, so one that is refused leaves the settings
            // untouched.
            core::DeviceSettings s = settings_;
            int32_t samples = filterSamples_;
            applied = core::applySettingsWrite(msg, size, s, samples);
            if (applied) {
                settings_ = s;
                filterSamples_ = samples;
                settings_.AdcFilterLength = samples;
                rawSettings_.clear();
            }
        }
        // A refused write gets no reply. The confirmation is sent after mutex_ has been released.
        if (applied)
            sendConfirmation(code);
        return;
    }
    case core::AdcCalibrateZero: {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A scenario's settings stay as given, though the command is still confirmed.
            if (!scenarioMode_) {
                // The present input voltage becomes the zero.
                settings_.AdcCalibOffset = inputVoltageLocked() - kZeroVolts;
                rawSettings_.clear();
            }
        }
        sendConfirmation(code);
        return;
    }
    case core::CounterReset: {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_ = 0;
        }
        sendConfirmation(code);
        return;
    }
    case core::ResetMinMax: {
        std::lock_guard<std::mutex> lock(mutex_);
        // The next simulated tick sets both extremes to its own torque. This command is not
        // confirmed.
        minMaxValid_ = false;
        return;
    }
    case core::FactoryReset: {
        std::lock_guard<std::mutex> lock(mutex_);
        resetLocked();
        return;
    }
    case core::Tare: {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scenarioMode_) {
            // Shift the offset so that the present torque reads zero.
            settings_.AdcOffset -= torqueFromVoltageLocked(inputVoltageLocked());
            rawSettings_.clear();
        }
        return;
    }
    default:
        // The page-change flag and anything unknown: no answer.
        return;
    }
}

// The caller holds mutex_. Restores the raw bytes too, so a scenario's settings report comes back
// exactly; the encoder count and the firmware version in use stay.
void Meter::resetLocked()
{
    settings_ = factory_;
    filterSamples_ = factoryFilterSamples_;
    rawSettings_ = factoryRawSettings_;
    minMaxValid_ = false;
}

} // namespace sim
