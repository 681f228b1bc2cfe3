// File_VolInfo and File_GetFreeSpace: the phone's first volume and a volume's
// free space.
#include <cstring>

#include "core/byte_order.h"
#include "fs/fs_envelope.h"

namespace {

constexpr uint32_t VOLUME_BUFFER_SIZE = 512;
constexpr uint32_t UNIT_SIZE = 2;
constexpr uint32_t VOLUME_UNITS = VOLUME_BUFFER_SIZE / UNIT_SIZE;
constexpr uint32_t VOLUME_NAME_UNITS = 128;  // the longest name the free-space request carries
constexpr uint32_t FREE_SPACE_NAME_OFFSET = 6;
constexpr uint32_t VOLUME_REQUEST_SIZE = FS_SUBCOMMAND_SIZE;
constexpr uint32_t VOLINFO_FREE_SPACE_SIZE = 512;
constexpr uint32_t GIVEN_VOLUME_CHARACTERS = 3;
constexpr uint32_t GIVEN_FREE_SPACE_SIZE = FREE_SPACE_NAME_OFFSET + UNIT_SIZE * GIVEN_VOLUME_CHARACTERS + UNIT_SIZE;
constexpr uint16_t GIVEN_VOLUME_PARAMETER = 0x0007;
constexpr uint16_t FIRST_VOLUME_PARAMETER = 0x0000;
constexpr uint8_t VOLUME_REPLY_REFUSED = 6;
constexpr uint32_t NUMBER_SIZE = 4;
constexpr uint32_t ONE_BYTE_REPLY = 1;

// Runs the free-space request in fsCommandArea and reads its number. The
// reply length is preset to 0 and a reply that does not hold the whole
// number fails, an acknowledgement without data among them: the number would
// otherwise be made of bytes that earlier replies left in the reply area. A
// number of 0 fails too.
bool RunFreeSpaceRequest(PlatformHandle handle, uint32_t payloadLength, uint32_t* number) {
    libState.fsReplyArea[0] = 0;
    Fs_PresetReplyLength();
    if (Fs_Transact(handle, payloadLength) != TRANSACT_OK) return false;
    if ((libState.fsReplyLength & 0xFFFF) == ONE_BYTE_REPLY) return false;
    if (libState.fsReplyLength < NUMBER_SIZE) return false;
    *number = GetBig32(libState.fsReplyArea);
    return *number != 0;
}

// Copies the volume reply's units up to its first unit 00 00, at most 128,
// behind the free-space head; the rest of the 512-byte request is zero.
void BuildFirstVolumeRequest(const uint8_t* volumeReply) {
    std::memset(libState.fsCommandArea, 0, VOLINFO_FREE_SPACE_SIZE);
    Fs_PutSubCommand(FS_FREE_SPACE);
    PutBig16(libState.fsCommandArea + FS_SUBCOMMAND_SIZE, FIRST_VOLUME_PARAMETER);
    uint8_t* at = libState.fsCommandArea + FREE_SPACE_NAME_OFFSET;
    for (uint32_t unit = 0; unit < VOLUME_NAME_UNITS; ++unit, at += UNIT_SIZE) {
        const uint8_t* from = volumeReply + UNIT_SIZE * unit;
        if (from[0] == 0 && from[1] == 0) break;
        at[0] = from[0];
        at[1] = from[1];
    }
}

// Narrows the UTF-16 big-endian text in `buffer` in place to 8-bit text, up
// to and including the first 0 stored. False, with nothing narrowed, when no
// unit within the buffer ends the text.
bool NarrowVolumeName(uint8_t* buffer) {
    uint32_t units = 0;
    while (units < VOLUME_UNITS && buffer[UNIT_SIZE * units + 1] != 0) ++units;
    if (units == VOLUME_UNITS) return false;
    for (uint32_t i = 0; i <= units; ++i) buffer[i] = buffer[UNIT_SIZE * i + 1];
    return true;
}

}  // namespace

extern "C" CORVANE_API int32_t CORVANE_CALL File_VolInfo(char* buffer) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    auto* volume = reinterpret_cast<uint8_t*>(buffer);
    std::memset(volume, 0, VOLUME_BUFFER_SIZE);
    Fs_PutSubCommand(FS_VOLUMES);
    // Preset so that what an earlier reply's length was does not decide the
    // judgement of an acknowledgement without data.
    Fs_PresetReplyLength();
    // A volume reply longer than the buffer is refused by the transaction.
    if (Fs_TransactInto(handle, VOLUME_REQUEST_SIZE, volume, VOLUME_BUFFER_SIZE) != TRANSACT_OK)
        return FS_FAILED;
    if ((libState.fsReplyLength & 0xFFFF) == ONE_BYTE_REPLY) return FS_FAILED;
    if (volume[0] == VOLUME_REPLY_REFUSED) return FS_FAILED;
    BuildFirstVolumeRequest(volume);
    uint32_t number = 0;
    if (!RunFreeSpaceRequest(handle, VOLINFO_FREE_SPACE_SIZE, &number)) return FS_FAILED;
    if (!NarrowVolumeName(volume)) return FS_FAILED;
    // A number of 2^31 or more comes out negative, all ones as -1.
    return static_cast<int32_t>(number);
}

// Sends the first three characters of `volume`, widened; a shorter text sends
// its terminating zero and zeros after it, and nothing past the zero is read.
extern "C" CORVANE_API int32_t CORVANE_CALL File_GetFreeSpace(const char* volume) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    if (volume == nullptr) return FS_FAILED;
    Fs_PutSubCommand(FS_FREE_SPACE);
    PutBig16(libState.fsCommandArea + FS_SUBCOMMAND_SIZE, GIVEN_VOLUME_PARAMETER);
    uint8_t* at = libState.fsCommandArea + FREE_SPACE_NAME_OFFSET;
    bool ended = false;
    for (uint32_t i = 0; i < GIVEN_VOLUME_CHARACTERS; ++i, at += UNIT_SIZE) {
        ended = ended || volume[i] == '\0';
        at[0] = 0;
        at[1] = ended ? 0 : static_cast<uint8_t>(volume[i]);
    }
    at[0] = 0;
    at[1] = 0;
    uint32_t number = 0;
    if (!RunFreeSpaceRequest(handle, GIVEN_FREE_SPACE_SIZE, &number)) return FS_FAILED;
    return static_cast<int32_t>(number);
}
