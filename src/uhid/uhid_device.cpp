/*
 * Creates a HID device through /dev/uhid and exchanges events with it. The constructor opens the
 * descriptor, writes a create event and starts a notifier; from then on sendInput writes input
 * events, while readEvents, run by the notifier, emits outputReport and answers feature requests.
 * fd_ is the shared state: it is set after a successful create, and a negative value makes
 * sendInput and the destructor do nothing. Output reports need a running Qt event loop to arrive.
 * Two functions build report descriptors for callers.
 */
#include "uhid/uhid_device.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

namespace uhid
{

namespace
{

// One write carries one whole event, so a short count is a failure just as -1 is.
bool writeEvent(int fd, const uhid_event& event)
{
    const ssize_t n = ::write(fd, &event, sizeof event);
    return n == ssize_t(sizeof event);
}

} // namespace

std::vector<uint8_t> vendorDescriptor(uint8_t reportId, int reportBytes)
{
    // Report Count is written with a one-byte operand, hence the range: 64 stays 64, 0 becomes 1
    // and 300 becomes 255.
    const auto count = uint8_t(std::clamp(reportBytes, 1, 255));
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF, // usage page: vendor defined
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection: application
    };
    // HID reserves report ID 0, so unnumbered reports are described by leaving the item out.
    if (reportId != 0)
        d.insert(d.end(), {0x85, reportId});
    // Logical maximum takes two bytes because HID reads the operand as signed: a single 0xFF would
    // mean -1.
    d.insert(d.end(), {
                          0x15, 0x00,        // logical minimum 0
                          0x26, 0xFF,  0x00, // logical maximum 255
                          0x75, 0x08,        // report size: 8 bits
                          0x95, count,       // report count
                          0x09, 0x01,        // usage 1
                          0x81, 0x02,        // input: data, variable, absolute
                          0x95, count,       // report count
                          0x09, 0x01,        // usage 1
                          0x91, 0x02,        // output: data, variable, absolute
                          0xC0,              // end collection
                      });
    return d;
}

std::vector<uint8_t> keyboardDescriptor()
{
    // The input bits add up to 8 + 8 + 6 * 8 = 64, or 8 bytes; the LED bits to 5 + 3 = 8, or 1
    // byte.
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                         // generic desktop, keyboard
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, // modifier keys
        0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                         //   8 bits
        0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                         // reserved byte
        0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, // LEDs
        0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                     // LED padding
        0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,                         // six key codes
        0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,                         //
        0xC0,
    };
}

int openUhid()
{
    // readEvents loops until nothing is waiting, so without O_NONBLOCK its last read would block
    // the thread.
    return ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

Device::Device(const DeviceShape& shape, QObject* parent) : Device(shape, openUhid, parent) {}

Device::Device(const DeviceShape& shape, const Open& open, QObject* parent)
    : QObject(parent), shape_(shape)
{
    const int fd = open();
    if (fd < 0) {
        error_ = QStringLiteral("/dev/uhid: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    uhid_event event = {};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    // One byte is kept back, so the zeroed event still leaves a terminator after a long name.
    const QByteArray name = shape.name.toUtf8().left(sizeof create.name - 1);
    std::memcpy(create.name, name.constData(), std::size_t(name.size()));
    const QByteArray phys = QByteArrayLiteral("tqrx4-virtual-meter");
    std::memcpy(create.phys, phys.constData(), std::size_t(phys.size()));
    create.rd_size = uint16_t(std::min(shape.reportDescriptor.size(), sizeof create.rd_data));
    std::memcpy(create.rd_data, shape.reportDescriptor.data(), create.rd_size);
    create.bus = BUS_USB;
    create.vendor = shape.vendorId;
    create.product = shape.productId;
    if (!writeEvent(fd, event)) {
        // The message is built before close, which may change errno.
        error_ = QStringLiteral("/dev/uhid: creating \"%1\": %2")
                     .arg(shape.name, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return;
    }
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Device::readEvents);
}

Device::~Device()
{
    if (fd_ < 0)
        return;
    // The notifier must go before the descriptor it watches is closed.
    notifier_.reset();
    uhid_event event = {};
    event.type = UHID_DESTROY;
    writeEvent(fd_, event);
    ::close(fd_); // destroys it as well, should the write have failed
}

bool Device::sendInput(const uint8_t* report, std::size_t length)
{
    if (fd_ < 0 || !report || length == 0)
        return false;
    uhid_event event = {};
    event.type = UHID_INPUT2;
    // A longer report is cut to the event's data array, which keeps the copy in bounds.
    event.u.input2.size = uint16_t(std::min(length, sizeof event.u.input2.data));
    std::memcpy(event.u.input2.data, report, event.u.input2.size);
    return writeEvent(fd_, event);
}

void Device::readEvents()
{
    // The descriptor is non-blocking: take every event waiting.
    for (;;) {
        uhid_event event = {};
        const ssize_t n = ::read(fd_, &event, sizeof event);
        // With no event waiting, read gives -1 with EAGAIN; that ends the loop, as do end of file
        // and real errors.
        if (n <= 0)
            return;
        switch (event.type) {
        case UHID_OUTPUT: {
            const auto& out = event.u.output;
            emit outputReport(QByteArray(reinterpret_cast<const char*>(out.data),
                                         std::min<int>(out.size, int(sizeof out.data))));
            break;
        }
        // No feature reports: a request is refused at once rather than left
        // to the kernel's time-out. Both replies start with the request's
        // id and an error number.
        case UHID_GET_REPORT:
        case UHID_SET_REPORT: {
            uhid_event reply = {};
            const bool get = event.type == UHID_GET_REPORT;
            reply.type = get ? UHID_GET_REPORT_REPLY : UHID_SET_REPORT_REPLY;
            reply.u.get_report_reply.id = get ? event.u.get_report.id : event.u.set_report.id;
            reply.u.get_report_reply.err = EIO;
            writeEvent(fd_, reply);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace uhid

#include "moc_uhid_device.cpp"
