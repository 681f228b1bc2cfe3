// Seem_Read and Seem_Write under a scripted driver and phone, with any seem,
// record, offset, size and length, and the phone coming and going in between.
// Beyond the rig's checks: results within their sets, the read's destination
// (with its guard bytes) written only within the size asked for and the count
// returned, and the write's source read only within its length.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_rig.h"

namespace {

constexpr int MAX_OPERATIONS = 24;
constexpr uint8_t AREA_FILL = 0xEE;
constexpr uint32_t SEEM_WRITE_LIMIT = 10000;
constexpr uint32_t SIZE_MASK = 0xFFFF;
constexpr int32_t SEEM_FAILED = -1;

void ReadSeem(FuzzRig& rig) {
    FuzzInput& in = rig.input();
    const uint32_t seem = in.word(), record = in.word(), offset = in.word();
    // Now and then numbers above 16 bits: only their low half counts.
    const uint32_t size = in.word() | (in.byte() == 0xFF ? 0x10000u : 0u);
    // Size 0 asks for the whole record: the caller's area then takes what one
    // reply can bring.
    const uint32_t room = (size & SIZE_MASK) != 0 ? (size & SIZE_MASK) : MAX_REPLY_DATA;
    GuardedArea area(room, AREA_FILL);
    const int32_t result = rig.timed("Seem_Read", [&] { return Seem_Read(seem, record, offset, size, area.data()); });
    FUZZ_CHECK(result == SEEM_FAILED || (result >= 0 && static_cast<uint32_t>(result) <= room),
               "Seem_Read returned %d for an area of %u bytes", result, room);
    FUZZ_CHECK(area.guardsIntact(), "Seem_Read wrote outside the caller's %u bytes", room);
    if (result == SEEM_FAILED) {
        FUZZ_CHECK(area.unchanged(), "a failed Seem_Read wrote the caller's area");
    } else {
        FUZZ_CHECK(area.unchangedFrom(static_cast<uint32_t>(result)), "Seem_Read wrote past the %d bytes it returned",
                   result);
    }
}

void WriteSeem(FuzzRig& rig) {
    FuzzInput& in = rig.input();
    const uint32_t seem = in.word(), record = in.word(), offset = in.word();
    const uint8_t lengthClass = in.byte();
    uint32_t length = in.word() % (SEEM_WRITE_LIMIT + 200);
    if (lengthClass == 0xFF) length |= 0x80000000u;  // a top bit that is not a sign
    // The source holds `length` bytes, or the 10000 the write is cut to: a heap
    // block of exactly that size, so a read past it faults.
    std::vector<uint8_t> data(std::min(length, SEEM_WRITE_LIMIT));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + lengthClass);
    const uint64_t sendsBefore = rig.sends();
    const int32_t result =
        rig.timed("Seem_Write", [&] { return Seem_Write(seem, record, offset, length, data.data()); });
    FUZZ_CHECK(result == 0 || result == SEEM_FAILED, "Seem_Write returned %d", result);
    if (length == 0) FUZZ_CHECK(result == SEEM_FAILED && rig.sends() == sendsBefore, "Seem_Write of 0 bytes");
}

// Records of a few seems, short and long.
void FillSeems(VirtualPhone& phone) {
    std::shared_ptr<PhoneStorage> storage = phone.storage();
    for (uint16_t seem : {1, 2, 0x0100}) {
        for (uint16_t record = 0; record < 3; ++record) {
            std::vector<uint8_t> data(static_cast<size_t>(record) * 2000 + 16);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seem + record + i);
            storage->putSeem(seem, record, data);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    FuzzRig rig(in);
    FillSeems(rig.phone());
    rig.openPhone();
    for (int n = 0; n < MAX_OPERATIONS && !in.empty(); ++n) {
        rig.scriptInterfaces();
        switch (in.pick(SEEM_OPS)) {
            case SEEM_READ: ReadSeem(rig); break;
            case SEEM_WRITE: WriteSeem(rig); break;
            default: rig.phoneEvent(static_cast<PhoneEvent>(in.pick(EVENT_COUNT))); break;
        }
        rig.checkRequests();
    }
    rig.closePhone();
    rig.checkNothingLeft();
    return 0;
}
