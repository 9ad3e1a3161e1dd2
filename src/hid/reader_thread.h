#pragma once

#include "hid/hid.h"

#include <memory>
#include <thread>

namespace hid
{

// Reads one device on a thread of its own and hands every report to the
// application's thread, one at a time: the next is handed over only after
// the handler has returned. While a handler runs, the reader holds at most
// one more report; the rest wait in the device's own queue.
class ReaderThread
{
  public:
    static constexpr int kReadTimeoutMs = 50;
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kReportsHeld = 1;

    ReaderThread(HidDevice& device, HidDevice::DataHandler handler,
                 HidDevice::Delivery delivery = HidDevice::Delivery::GuiThread);
    ~ReaderThread();
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // Swaps the handler without a restart, so no report already read is lost.
    void setHandler(HidDevice::DataHandler handler);
    // Wakes a waiting reader, joins it, and drops a report still on its way.
    // Safe from inside the device's own handler.
    void stop();

  private:
    struct Shared;
    void run();
    static void deliver(const std::shared_ptr<Shared>& shared);

    // A report handled on the reader's thread, where stop() cannot reach it.
    void handleHere(int length, std::chrono::steady_clock::time_point readAt, int slot);

    HidDevice& device_;
    const HidDevice::Delivery delivery_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace hid
