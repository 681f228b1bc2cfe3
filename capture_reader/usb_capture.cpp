#include "capture_reader/usb_capture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace capture {
namespace {

constexpr uint32_t PCAPNG_SECTION = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_MAGIC = 0x1A2B3C4D;
constexpr uint32_t PCAPNG_INTERFACE = 1;
constexpr uint32_t PCAPNG_SIMPLE_PACKET = 3;
constexpr uint32_t PCAPNG_ENHANCED_PACKET = 6;
constexpr uint32_t PCAP_MAGIC_US = 0xA1B2C3D4;
constexpr uint32_t PCAP_MAGIC_NS = 0xA1B23C4D;
constexpr uint32_t LINKTYPE_USB_LINUX = 189;
constexpr uint32_t LINKTYPE_USB_LINUX_MMAPPED = 220;
constexpr size_t USBMON_HEADER = 48;
constexpr size_t USBMON_MMAPPED_HEADER = 64;

class Bytes {
public:
    Bytes(const std::vector<uint8_t>& file, bool swapped) : file_(file), swapped_(swapped) {}
    bool has(size_t at, size_t n) const { return at <= file_.size() && n <= file_.size() - at; }
    uint16_t u16(size_t at) const {
        const uint16_t v = static_cast<uint16_t>(file_[at] | file_[at + 1] << 8);
        return swapped_ ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
    }
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | file_[at + i];
        return swapped_ ? __builtin_bswap32(v) : v;
    }
    uint64_t u64(size_t at) const {
        uint64_t lo = u32(at), hi = u32(at + 4);
        return swapped_ ? (lo << 32 | hi) : (hi << 32 | lo);
    }
    const uint8_t* at(size_t at) const { return file_.data() + at; }
    void setSwapped(bool swapped) { swapped_ = swapped; }
    bool swapped() const { return swapped_; }

private:
    const std::vector<uint8_t>& file_;
    bool swapped_;
};

// The usbmon header is in the byte order of the machine that captured, which
// is the file's: numbers are read with the file's order.
bool ParsePacket(const Bytes& b, size_t at, size_t captured, uint32_t linkType, uint64_t timeUs,
                 std::vector<UsbRecord>& records) {
    const size_t header = linkType == LINKTYPE_USB_LINUX_MMAPPED ? USBMON_MMAPPED_HEADER : USBMON_HEADER;
    if (captured < header) return false;
    UsbRecord r;
    r.frame = static_cast<uint32_t>(records.size() + 1);
    r.requestId = b.u64(at);
    r.event = static_cast<char>(*b.at(at + 8));
    r.transferType = *b.at(at + 9);
    r.in = (*b.at(at + 10) & 0x80) != 0;
    r.status = static_cast<int32_t>(b.u32(at + 28));
    r.length = b.u32(at + 32);
    const uint32_t dataLength = b.u32(at + 36);
    r.hasSetup = *b.at(at + 14) == 0 && r.event == 'S';
    std::memcpy(r.setup.data(), b.at(at + 40), 8);
    const size_t present = std::min<size_t>(dataLength, captured - header);
    r.data.assign(b.at(at + header), b.at(at + header) + present);
    r.timeUs = timeUs;
    records.push_back(std::move(r));
    return true;
}

bool ReadPcapng(const std::vector<uint8_t>& file, std::vector<UsbRecord>& records, std::string& error) {
    Bytes b(file, false);
    std::vector<uint32_t> linkTypes;  // of the current section's interfaces
    std::vector<uint64_t> unitsPerSecond;
    size_t at = 0;
    while (b.has(at, 12)) {
        if (Bytes(file, false).u32(at) == PCAPNG_SECTION) {
            const uint32_t magic = Bytes(file, false).u32(at + 8);
            if (magic != PCAPNG_MAGIC && magic != __builtin_bswap32(PCAPNG_MAGIC)) {
                error = "bad pcapng section header";
                return false;
            }
            b.setSwapped(magic != PCAPNG_MAGIC);
            linkTypes.clear();
            unitsPerSecond.clear();
        }
        const uint32_t type = b.u32(at);
        const uint32_t length = b.u32(at + 4);
        if (length < 12 || length % 4 != 0 || !b.has(at, length)) {
            error = "truncated pcapng block";
            return false;
        }
        if (type == PCAPNG_INTERFACE && length >= 20) {
            linkTypes.push_back(b.u16(at + 8));
            uint64_t units = 1000000;  // microseconds unless if_tsresol says otherwise
            for (size_t o = at + 16; o + 4 <= at + length - 4;) {
                const uint16_t code = b.u16(o), size = b.u16(o + 2);
                if (code == 0) break;
                if (code == 9 && size >= 1) {
                    const uint8_t r = *b.at(o + 4);
                    units = 1;
                    for (int i = 0; i < (r & 0x7F); ++i) units *= (r & 0x80) ? 2 : 10;
                }
                o += 4 + ((size + 3u) & ~3u);
            }
            unitsPerSecond.push_back(units);
        } else if (type == PCAPNG_ENHANCED_PACKET && length >= 32) {
            const uint32_t interface = b.u32(at + 8);
            const uint32_t captured = b.u32(at + 20);
            if (interface < linkTypes.size() && captured <= length - 32 &&
                (linkTypes[interface] == LINKTYPE_USB_LINUX || linkTypes[interface] == LINKTYPE_USB_LINUX_MMAPPED)) {
                const uint64_t stamp = static_cast<uint64_t>(b.u32(at + 12)) << 32 | b.u32(at + 16);
                const uint64_t units = unitsPerSecond[interface];
                const uint64_t timeUs = units == 1000000 ? stamp : stamp / units * 1000000 + stamp % units * 1000000 / units;
                ParsePacket(b, at + 28, captured, linkTypes[interface], timeUs, records);
            }
        } else if (type == PCAPNG_SIMPLE_PACKET && length >= 16 && !linkTypes.empty()) {
            const uint32_t captured = std::min<uint32_t>(b.u32(at + 8), length - 16);
            if (linkTypes[0] == LINKTYPE_USB_LINUX || linkTypes[0] == LINKTYPE_USB_LINUX_MMAPPED)
                ParsePacket(b, at + 12, captured, linkTypes[0], 0, records);
        }
        at += length;
    }
    return true;
}

bool ReadPcap(const std::vector<uint8_t>& file, std::vector<UsbRecord>& records, std::string& error) {
    Bytes b(file, false);
    const uint32_t magic = b.u32(0);
    const bool nanoseconds = magic == PCAP_MAGIC_NS || magic == __builtin_bswap32(PCAP_MAGIC_NS);
    b.setSwapped(magic == __builtin_bswap32(PCAP_MAGIC_US) || magic == __builtin_bswap32(PCAP_MAGIC_NS));
    const uint32_t linkType = b.u32(20) & 0xFFFF;
    if (linkType != LINKTYPE_USB_LINUX && linkType != LINKTYPE_USB_LINUX_MMAPPED) {
        error = "not a usbmon capture (link type " + std::to_string(linkType) + ")";
        return false;
    }
    for (size_t at = 24; b.has(at, 16);) {
        const uint32_t captured = b.u32(at + 8);
        if (!b.has(at + 16, captured)) break;
        const uint64_t fraction = b.u32(at + 4);
        const uint64_t timeUs = static_cast<uint64_t>(b.u32(at)) * 1000000 + (nanoseconds ? fraction / 1000 : fraction);
        ParsePacket(b, at + 16, captured, linkType, timeUs, records);
        at += 16 + captured;
    }
    return true;
}

}  // namespace

bool ReadUsbCapture(const std::string& path, std::vector<UsbRecord>& records, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    records.clear();
    if (file.size() < 24) {
        error = path + ": not a capture file";
        return false;
    }
    const uint32_t magic = Bytes(file, false).u32(0);
    bool ok;
    if (magic == PCAPNG_SECTION) {
        ok = ReadPcapng(file, records, error);
    } else if (magic == PCAP_MAGIC_US || magic == PCAP_MAGIC_NS || magic == __builtin_bswap32(PCAP_MAGIC_US) ||
               magic == __builtin_bswap32(PCAP_MAGIC_NS)) {
        ok = ReadPcap(file, records, error);
    } else {
        error = path + ": neither pcapng nor pcap";
        return false;
    }
    if (ok && records.empty()) {
        error = path + ": no usbmon records";
        return false;
    }
    if (!ok) error = path + ": " + error;
    return ok;
}

}  // namespace capture
