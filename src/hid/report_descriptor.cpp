/*
 * Walks a HID report descriptor item by item and sums the bits of each input, output and feature
 * report by report ID; the output report length in bytes is then worked out from those sums.
 * Global items set running values, which Push and Pop save and restore, and each main item adds
 * size times count under the current ID. Other items, such as collections and usages, are stepped
 * over. A separate helper maps a hidraw node to the sysfs file of its descriptor.
 */
#include "hid/report_descriptor.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace hid
{

namespace
{

// A HID report is at most 64 KiB on any host we run on; more is a broken
// descriptor, not a device.
constexpr uint64_t kMaxReportBits = 65535ull * 8;
// Bounds the stack that a descriptor made of Push items could otherwise grow with its own length.
constexpr std::size_t kMaxPushDepth = 64;

struct Globals {
    uint64_t reportSize = 0;
    uint64_t reportCount = 0;
    uint8_t reportId = 0;
};

enum ItemType : uint8_t { Main = 0, Global = 1, Local = 2 };

enum Tag : uint8_t {
    MainInput = 0x8,
    MainOutput = 0x9,
    MainFeature = 0xB,
    GlobalReportSize = 0x7,
    GlobalReportId = 0x8,
    GlobalReportCount = 0x9,
    GlobalPush = 0xA,
    GlobalPop = 0xB,
};

} // namespace

std::optional<ReportLayout> parseReportDescriptor(const uint8_t* data, std::size_t size)
{
    if (!data && size > 0)
        return std::nullopt;
    ReportLayout layout;
    Globals globals;
    std::vector<Globals> stack;

    std::size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (size - pos < 3)
                return std::nullopt;
            const std::size_t dataSize = data[pos + 1];
            // Compared as bytes left, not as pos + dataSize, so the check cannot wrap around.
            if (size - pos - 3 < dataSize)
                return std::nullopt;
            pos += 3 + dataSize;
            continue;
        }
        // The two low bits code the data length: 0, 1 and 2 stand for themselves, 3 means four
        // bytes.
        const std::size_t dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (size - pos - 1 < dataSize)
            return std::nullopt;
        // Data bytes come lowest first and are taken as unsigned: 0x00 0x02 gives 512.
        uint32_t value = 0;
        for (std::size_t i = 0; i < dataSize; ++i)
            value |= uint32_t(data[pos + 1 + i]) << (8 * i);
        // Prefix 0x95 has low bits 1 (one data byte), type 1 (Global) and tag 9, so it is a Report
        // Count.
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        pos += 1 + dataSize;

        if (type == Global) {
            switch (tag) {
            case GlobalReportSize:
                globals.reportSize = value;
                break;
            case GlobalReportCount:
                globals.reportCount = value;
                break;
            case GlobalReportId:
                if (value == 0 || value > 255)
                    return std::nullopt;
                globals.reportId = uint8_t(value);
                layout.usesReportIds = true;
                break;
            case GlobalPush:
                if (stack.size() >= kMaxPushDepth)
                    return std::nullopt;
                // The copy includes the report ID, so a Pop brings back the earlier ID too.
                stack.push_back(globals);
                break;
            case GlobalPop:
                if (stack.empty())
                    return std::nullopt;
                globals = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == Main) {
            std::map<uint8_t, uint64_t>* bits = nullptr;
            switch (tag) {
            case MainInput:
                bits = &layout.inputBits;
                break;
            case MainOutput:
                bits = &layout.outputBits;
                break;
            case MainFeature:
                bits = &layout.featureBits;
                break;
            default:
                break;
            }
            if (bits) {
                // Both factors are at most 32 bits wide, so the product fits.
                uint64_t& total = (*bits)[globals.reportId];
                // Added, not assigned, as several items can make up one report. The old total is
                // at most kMaxReportBits, so the sum still fits 64 bits even with the largest
                // product.
                total += globals.reportSize * globals.reportCount;
                if (total > kMaxReportBits)
                    return std::nullopt;
            }
        }
    }
    return layout;
}

int outputReportLength(const ReportLayout& layout, uint8_t reportId)
{
    const auto& out = layout.outputBits;
    uint64_t bits = 0;
    if (out.empty())
        return 0;
    // Without report IDs the parser files everything under ID 0, so the first entry is the only
    // one.
    if (!layout.usesReportIds) {
        bits = out.begin()->second;
    } else if (auto it = out.find(reportId); it != out.end()) {
        bits = it->second;
    } else {
        for (const auto& [id, b] : out)
            bits = std::max(bits, b);
    }
    // Rounds up to whole bytes and adds the ID byte: 512 bits give 64 + 1 = 65, and 513 bits give
    // 66.
    return int((bits + 7) / 8) + 1;
}

QString hidrawDescriptorPath(const QString& devicePath)
{
    // Anchored, so the whole path must match and the captured name is just "hidraw" and digits,
    // with no slash that could lead elsewhere in sysfs.
    static const QRegularExpression node(
        QRegularExpression::anchoredPattern(QStringLiteral("/dev/(hidraw[0-9]{1,6})")));
    const QRegularExpressionMatch m = node.match(devicePath);
    if (!m.hasMatch())
        return {};
    return QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(m.captured(1));
}

} // namespace hid
