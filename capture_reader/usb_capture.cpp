/*
 * Reads usbmon captures in pcapng or classic pcap form into UsbRecords. ReadUsbCapture loads a
 * regular file up to CAPTURE_MAX_BYTES. ParseUsbCapture chooses a reader by the first four bytes,
 * and that reader walks its blocks or records, handing each usbmon packet to ParsePacket. Bytes
 * reads integers as little-endian and byte-swaps them when the file's order differs; in pcapng the
 * order is set again at each section header. pcapng time stamps are turned into microseconds
 * through each interface's if_tsresol, with 64-bit arithmetic that reports an overflow rather than
 * wrapping.
 */
#include "capture_reader/usb_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
// Sizes of the usbmon header; a packet's data starts right after it.
constexpr size_t USBMON_HEADER = 48;
constexpr size_t USBMON_MMAPPED_HEADER = 64;
constexpr uint16_t OPTION_END = 0, OPTION_TSRESOL = 9;
constexpr uint8_t TSRESOL_POWER_OF_TWO = 0x80, TSRESOL_EXPONENT = 0x7F;
// The largest exponents whose units per second a 64-bit count holds:
// 10^19 and 2^63.
constexpr unsigned TSRESOL_DECIMAL_MAX = 19, TSRESOL_BINARY_MAX = 63;
constexpr uint64_t MICROSECONDS = 1000000;

// Holds a reference to the file, so a Bytes must not outlive the vector it reads.
class Bytes {
public:
    Bytes(const std::vector<uint8_t>& file, bool swapped) : file_(file), swapped_(swapped) {}
    // Compares without forming at + n, which could wrap: with 100 bytes, has(96, 4) is true and
    // has(97, 4) is false.
    bool has(size_t at, size_t n) const { return at <= file_.size() && n <= file_.size() - at; }
    uint16_t u16(size_t at) const {
        // Bytes 34 12 read as 0x1234, or as 0x3412 when swapped.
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
        // In a swapped file the first four bytes are the high half; each half is already swapped
        // by u32.
        return swapped_ ? (lo << 32 | hi) : (hi << 32 | lo);
    }
    // No bounds check; callers test has() first.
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
    // A packet shorter than the header adds no record; both readers ignore this false.
    if (captured < header) return false;
    UsbRecord r;
    // Frames are numbered from 1 by position among the records kept, so skipped blocks do not use
    // up a number.
    r.frame = static_cast<uint32_t>(records.size() + 1);
    // usbmon header fields: id at 0, event at 8, transfer type at 9, endpoint at 10 (high bit set
    // for IN), setup flag at 14, status at 28, length at 32, data length at 36 and setup bytes at
    // 40.
    r.requestId = b.u64(at);
    r.event = static_cast<char>(*b.at(at + 8));
    r.transferType = *b.at(at + 9);
    r.in = (*b.at(at + 10) & 0x80) != 0;
    r.status = static_cast<int32_t>(b.u32(at + 28));
    r.length = b.u32(at + 32);
    const uint32_t dataLength = b.u32(at + 36);
    // The 8 setup bytes are always copied, but they count only for a submission whose flag byte is
    // zero.
    r.hasSetup = *b.at(at + 14) == 0 && r.event == 'S';
    std::memcpy(r.setup.data(), b.at(at + 40), 8);
    // Data is the smaller of the declared length and what was captured past the header: data
    // length 64 with 68 bytes captured after a 48-byte header keeps 20 bytes.
    const size_t present = std::min<size_t>(dataLength, captured - header);
    r.data.assign(b.at(at + header), b.at(at + header) + present);
    r.timeUs = timeUs;
    records.push_back(std::move(r));
    return true;
}

// The units per second of an if_tsresol option: 10^-N or, with the top bit,
// 2^-N seconds. False for a resolution finer than a 64-bit count holds (it
// would wrap, to 0 among others).
bool UnitsPerSecond(uint8_t resolution, uint64_t& units) {
    const unsigned exponent = resolution & TSRESOL_EXPONENT;
    const bool binary = (resolution & TSRESOL_POWER_OF_TWO) != 0;
    // Resolution 6 gives 10^6 units and 0x89 gives 2^9 = 512; a decimal exponent of 20 is refused.
    if (exponent > (binary ? TSRESOL_BINARY_MAX : TSRESOL_DECIMAL_MAX)) return false;
    units = 1;
    for (unsigned i = 0; i < exponent; ++i) units *= binary ? 2 : 10;
    return true;
}

// floor(rest * MICROSECONDS / units) for rest < units, without a
// product wider than 64 bits (the long division of schoolbook, bit by bit).
// remainder += value, carried into quotient when it reaches units (both
// below units, so no sum is ever formed that could wrap).
void AddBelow(uint64_t& remainder, uint64_t value, uint64_t units, uint64_t& quotient) {
    // Comparing against units - remainder tests remainder + value >= units without forming a sum
    // that could wrap. With units 10, remainder 7 and value 5, 5 >= 3, so the remainder becomes 2
    // and the quotient goes up by one.
    if (value >= units - remainder) {
        remainder = value - (units - remainder);
        ++quotient;
    } else {
        remainder += value;
    }
}

uint64_t FractionInMicroseconds(uint64_t rest, uint64_t units) {
    uint64_t quotient = 0, remainder = 0;
    // Walks the 20 bits of 1,000,000 from the highest (bit 19). Each step doubles both quotient
    // and remainder, then adds `rest` where the bit is set. rest 1 and units 3 give 333333.
    for (int bit = 63 - __builtin_clzll(MICROSECONDS); bit >= 0; --bit) {
        quotient *= 2;
        AddBelow(remainder, remainder, units, quotient);
        if (MICROSECONDS >> bit & 1) AddBelow(remainder, rest, units, quotient);
    }
    return quotient;
}

// A time stamp of `units` per second in microseconds; false when that does
// not fit in 64 bits.
bool Microseconds(uint64_t stamp, uint64_t units, uint64_t& microseconds) {
    // With units 10^9, stamp 1,500,000,000 is 1 second with a rest of 500,000,000 units, giving
    // 1,500,000 us.
    const uint64_t seconds = stamp / units;
    if (seconds > (UINT64_MAX - MICROSECONDS) / MICROSECONDS) return false;
    microseconds = seconds * MICROSECONDS + FractionInMicroseconds(stamp % units, units);
    return true;
}

bool ReadPcapng(const std::vector<uint8_t>& file, std::vector<UsbRecord>& records, std::string& error) {
    Bytes b(file, false);
    std::vector<uint32_t> linkTypes;  // of the current section's interfaces
    std::vector<uint64_t> unitsPerSecond;
    size_t at = 0;
    while (b.has(at, 12)) {
        // The section block type reads the same in both byte orders, so it is tested unswapped.
        // The magic at offset 8 then sets the order for the whole section.
        if (Bytes(file, false).u32(at) == PCAPNG_SECTION) {
            const uint32_t magic = Bytes(file, false).u32(at + 8);
            if (magic != PCAPNG_MAGIC && magic != __builtin_bswap32(PCAPNG_MAGIC)) {
                error = "bad pcapng section header";
                return false;
            }
            b.setSwapped(magic != PCAPNG_MAGIC);
            // Interface ids start again in each section.
            linkTypes.clear();
            unitsPerSecond.clear();
        }
        const uint32_t type = b.u32(at);
        const uint32_t length = b.u32(at + 4);
        // A block length of at least 12 makes sure the walk always moves forward; any bad block
        // ends the whole read with an error.
        if (length < 12 || length % 4 != 0 || !b.has(at, length)) {
            error = "truncated pcapng block";
            return false;
        }
        if (type == PCAPNG_INTERFACE && length >= 20) {
            // The link type is 16 bits at offset 8, and options start at 16, before the block's
            // trailing 4-byte length.
            linkTypes.push_back(b.u16(at + 8));
            uint64_t units = MICROSECONDS;  // unless if_tsresol says otherwise
            const size_t optionsEnd = at + length - 4;
            for (size_t o = at + 16; o + 4 <= optionsEnd;) {
                const uint16_t code = b.u16(o), size = b.u16(o + 2);
                if (code == OPTION_END) break;
                if (size > optionsEnd - o - 4) {
                    error = "an interface option runs past its block";
                    return false;
                }
                // Only the first byte of if_tsresol is used, and an out-of-range resolution fails
                // the whole read.
                if (code == OPTION_TSRESOL && size >= 1 && !UnitsPerSecond(*b.at(o + 4), units)) {
                    error = "a time-stamp resolution (if_tsresol " + std::to_string(*b.at(o + 4)) +
                            ") finer than a 64-bit count holds";
                    return false;
                }
                // Option values are padded to 4 bytes: a 1-byte value moves on 8 bytes in all.
                o += 4 + ((size + 3u) & ~3u);
            }
            unitsPerSecond.push_back(units);
        } else if (type == PCAPNG_ENHANCED_PACKET && length >= 32) {
            // Interface id at 8, time stamp high and low words at 12 and 16, captured length at
            // 20, packet data from 28.
            const uint32_t interface = b.u32(at + 8);
            const uint32_t captured = b.u32(at + 20);
            // Packets for an interface not yet described, with a captured length beyond the block,
            // or on another link type are skipped without error.
            if (interface < linkTypes.size() && captured <= length - 32 &&
                (linkTypes[interface] == LINKTYPE_USB_LINUX || linkTypes[interface] == LINKTYPE_USB_LINUX_MMAPPED)) {
                const uint64_t stamp = static_cast<uint64_t>(b.u32(at + 12)) << 32 | b.u32(at + 16);
                uint64_t timeUs = 0;
                if (!Microseconds(stamp, unitsPerSecond[interface], timeUs)) {
                    error = "a time stamp beyond 2^64 microseconds";
                    return false;
                }
                ParsePacket(b, at + 28, captured, linkTypes[interface], timeUs, records);
            }
        } else if (type == PCAPNG_SIMPLE_PACKET && length >= 16 && !linkTypes.empty()) {
            // A simple packet has no interface id, so it belongs to the first interface. Its
            // captured size is the original length at 8, limited by the block, and it has no time
            // stamp.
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
    // The link type is the low 16 bits of the global header's last word.
    const uint32_t linkType = b.u32(20) & 0xFFFF;
    if (linkType != LINKTYPE_USB_LINUX && linkType != LINKTYPE_USB_LINUX_MMAPPED) {
        error = "not a usbmon capture (link type " + std::to_string(linkType) + ")";
        return false;
    }
    // Each record header is 16 bytes: seconds, fraction, captured length and original length.
    for (size_t at = 24; b.has(at, 16);) {
        const uint32_t captured = b.u32(at + 8);
        // A truncated last record ends the walk without an error.
        if (!b.has(at + 16, captured)) break;
        const uint64_t fraction = b.u32(at + 4);
        // With nanosecond stamps, 1 s and 2,500 ns give 1,000,002 us.
        const uint64_t timeUs = static_cast<uint64_t>(b.u32(at)) * 1000000 + (nanoseconds ? fraction / 1000 : fraction);
        ParsePacket(b, at + 16, captured, linkType, timeUs, records);
        at += 16 + captured;
    }
    return true;
}

std::string TooLarge(const std::string& path) {
    return path + ": larger than " + std::to_string(CAPTURE_MAX_BYTES >> 20) + " MiB, more than a capture this tool reads";
}

// The file's bytes, at most CAPTURE_MAX_BYTES of a regular file (a device, a
// FIFO or a folder is refused before it is opened: /dev/zero never ends).
bool ReadCaptureFile(const std::string& path, std::vector<uint8_t>& file, std::string& error) {
    std::error_code status;
    // A failed check, such as a missing file, sets status and reports its message; otherwise the
    // path exists but is not a regular file.
    if (!std::filesystem::is_regular_file(path, status)) {
        error = status ? "cannot open " + path + ": " + status.message() : path + ": not a regular file";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, status);
    // A size that cannot be read is not an error here, since the read below still stops at the
    // limit.
    if (!status && size > CAPTURE_MAX_BYTES) {
        error = TooLarge(path);
        return false;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    constexpr size_t CHUNK = 1 << 16;
    bool tooLarge = false;
    // Reads in 64 KiB chunks until a short read; got starts at CHUNK so the loop is entered.
    for (size_t got = CHUNK; got == CHUNK;) {
        if (file.size() >= CAPTURE_MAX_BYTES) {
            // At the limit, one more byte is tried, so a file of exactly CAPTURE_MAX_BYTES is
            // still accepted.
            tooLarge = std::fgetc(in) != EOF;
            break;
        }
        const size_t want = std::min(CHUNK, CAPTURE_MAX_BYTES - file.size());
        const size_t before = file.size();
        file.resize(before + want);
        got = std::fread(file.data() + before, 1, want, in);
        file.resize(before + got);
        if (got < want) break;
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) error = "cannot read " + path;
    // When both a read error and the size limit apply, the size message is the one kept.
    if (tooLarge) error = TooLarge(path);
    return !failed && !tooLarge;
}

}  // namespace

bool ParseUsbCapture(const std::vector<uint8_t>& file, std::vector<UsbRecord>& records, std::string& error) {
    records.clear();
    // 24 bytes is the classic pcap global header; pcapng blocks are checked one by one by their
    // own lengths.
    if (file.size() < 24) {
        error = "not a capture file";
        return false;
    }
    const uint32_t magic = Bytes(file, false).u32(0);
    if (magic == PCAPNG_SECTION) return ReadPcapng(file, records, error);
    if (magic == PCAP_MAGIC_US || magic == PCAP_MAGIC_NS || magic == __builtin_bswap32(PCAP_MAGIC_US) ||
        magic == __builtin_bswap32(PCAP_MAGIC_NS))
        return ReadPcap(file, records, error);
    error = "neither pcapng nor pcap";
    return false;
}

bool ReadUsbCapture(const std::string& path, std::vector<UsbRecord>& records, std::string& error) {
    records.clear();
    std::vector<uint8_t> file;
    if (!ReadCaptureFile(path, file, error)) return false;
    const bool ok = ParseUsbCapture(file, records, error);
    // A file that parses but holds no usbmon packet counts as a failure.
    if (ok && records.empty()) {
        error = path + ": no usbmon records";
        return false;
    }
    // Parse errors get the path prefixed; ReadCaptureFile's errors already name it.
    if (!ok) error = path + ": " + error;
    return ok;
}

}  // namespace capture
