// The file system operations under a scripted driver and phone: every File_
// export in any order and with any arguments, multi-chunk reads and writes,
// multi-batch listings, the volume queries, and the phone coming and going in
// between. Beyond the rig's checks: each result within its function's set,
// caller buffers (with their guard bytes) untouched outside their stated size,
// and openFileCount exactly what the successful creates and closes imply.
#include <string>
#include <vector>

#include "fs/fs_envelope.h"
#include "fuzz/fuzz_rig.h"

namespace {

constexpr int MAX_OPERATIONS = 24;
constexpr uint8_t AREA_FILL = 0xEE;
// This is the size of one FileListRecord; File_List's guarded area is sized as the requested count
// times this.
constexpr uint32_t RECORD_SIZE = sizeof(FileListRecord);
// This matches the 512 written into File_VolInfo's failure message.
constexpr uint32_t VOLUME_BUFFER_SIZE = 512;
constexpr uint32_t MAX_TRANSFER_COUNT = 5000;  // five chunks and a bit
// Long texts are "/a/" plus up to 1099 fill characters, to push names well past ordinary lengths.
constexpr uint32_t MAX_LONG_TEXT = 1100;
// A list-count byte of 255 reuses the last positive search count; any other byte is taken modulo
// 64.
constexpr uint8_t LAST_SEARCH_COUNT = 255;
constexpr uint32_t MAX_LIST_RECORDS = 64;

// Names for operations: paths FillPhone creates, a directory with and without a trailing slash,
// new names, a bare volume, a relative name, and a path beneath a file.
const char* const kNames[] = {"/a/notes.txt", "/a/music/song.mp3", "/a/music", "/a/new", "/c/photo.jpg", "/a/",
                              "x", "/a/music/", "/a/notes.txt/x"};
const char* const kPatterns[] = {"/a/*", "*", "/a/music/*.mp3", "/a/*.*", "**", "/a/notes.txt", "/zz/*", ""};
const char* const kVolumes[] = {"/a/", "/c/", "/b/", "/a", "", "/a/\x06", "/c/x"};

template <size_t N>
std::string Pick(FuzzInput& in, const char* const (&table)[N]) {
    return table[in.pick(N)];
}

// A text for a name, pattern or volume argument; the library gets it in a heap
// block of exactly its length and terminator, so a read past the end faults.
template <size_t N>
std::vector<char> Text(FuzzInput& in, const char* const (&table)[N], char longFill) {
    // The input picks a long fill, raw input bytes, or a table entry; for example, the bytes
    // "ab\0c" become the text "ab", held in a 3-byte block.
    std::string text;
    switch (in.pick(TEXT_CHOICES)) {
        case TEXT_LONG: text = "/a/" + std::string(in.word() % MAX_LONG_TEXT, longFill); break;
        case TEXT_BYTES: {
            const std::vector<uint8_t> bytes = in.bytes(in.byte());
            text.assign(bytes.begin(), bytes.end());
            // Assigning c_str() cuts the text at its first zero byte, so the returned block never
            // holds an embedded zero.
            text = text.c_str();  // up to its first zero
            break;
        }
        default: text = Pick(in, table); break;
    }
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

// FileCampaign keeps its own model of open files and of the last search count, and checks the
// library's state against that model after each operation.
class FileCampaign {
public:
    explicit FileCampaign(FuzzRig& rig) : rig_(rig), in_(rig.input()) {}

    void run(FileOp op);
    // The library's count must equal the model's, and the model never exceeds one because create
    // must fail while a file is open.
    void checkOpenFileCount() {
        FUZZ_CHECK(libState.openFileCount == openFiles_, "openFileCount %u, but creates and closes imply %u",
                   libState.openFileCount, openFiles_);
        FUZZ_CHECK(openFiles_ <= 1, "%u files counted open", openFiles_);
    }

private:
    static void ExpectZeroOrFailure(const char* name, int32_t result) {
        FUZZ_CHECK(result == FS_DONE || result == FS_FAILED, "%s returned %d", name, result);
    }
    // A count function must fail or give 1 to 0xFFFE; zero is not accepted as a success value.
    static void ExpectCount(const char* name, int32_t result) {
        FUZZ_CHECK(result == FS_FAILED || (result >= 1 && result <= 0xFFFE), "%s returned %d", name, result);
    }

    void create();
    void read();
    void write();
    void list();
    void volumeInfo();
    void search(bool withPattern);

    FuzzRig& rig_;
    FuzzInput& in_;
    // This count changes only when File_Create or File_Close returns FS_DONE.
    uint32_t openFiles_ = 0;
    // It starts at 1, so a list that reuses the last count before any search asks for one record.
    uint32_t lastCount_ = 1;
};

void FileCampaign::create() {
    const std::vector<char> name = Text(in_, kNames, 'n');
    const uint32_t parameter = in_.word();
    const int32_t result = rig_.timed("File_Create", [&] { return File_Create(name.data(), parameter); });
    ExpectZeroOrFailure("File_Create", result);
    // The length leaves out the terminator that Text appends.
    const uint32_t length = static_cast<uint32_t>(name.size() - 1);
    // Any of these guards must make File_Create fail: a file already open, an empty name, or a
    // name longer than FS_NAME_LIMIT.
    if (openFiles_ != 0 || length == 0 || length > FS_NAME_LIMIT)
        FUZZ_CHECK(result == FS_FAILED, "File_Create passed a guard (open %u, name of %u bytes)", openFiles_, length);
    if (result == FS_DONE) ++openFiles_;
}

void FileCampaign::read() {
    const uint32_t count = in_.word() % MAX_TRANSFER_COUNT;
    GuardedArea buffer(count, AREA_FILL);
    const int32_t result = rig_.timed("File_Read", [&] { return File_Read(buffer.data(), count); });
    ExpectZeroOrFailure("File_Read", result);
    FUZZ_CHECK(buffer.guardsIntact(), "File_Read wrote outside the caller's %u bytes", count);
    // A read of zero bytes must fail, and in every case the guard bytes around the caller's buffer
    // must survive.
    if (count == 0) FUZZ_CHECK(result == FS_FAILED, "File_Read of 0 bytes succeeded");
}

void FileCampaign::write() {
    const uint32_t count = in_.word() % MAX_TRANSFER_COUNT;
    std::vector<uint8_t> data(count);
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint64_t sendsBefore = rig_.sends();
    const int32_t result = rig_.timed("File_Write", [&] { return File_Write(data.data(), count); });
    ExpectZeroOrFailure("File_Write", result);
    // A zero-byte write with a phone handle open must succeed without any send; with no handle,
    // only the result set is checked.
    if (count == 0 && libState.deviceHandle != PLATFORM_NO_HANDLE)
        FUZZ_CHECK(result == FS_DONE && rig_.sends() == sendsBefore, "File_Write of 0 bytes sent something");
}

void FileCampaign::search(bool withPattern) {
    int32_t result;
    if (withPattern) {
        const std::vector<char> pattern = Text(in_, kPatterns, '*');
        result = rig_.timed("File_CountEx", [&] { return File_CountEx(pattern.data()); });
    } else {
        result = rig_.timed("File_Count", [] { return File_Count(); });
    }
    ExpectCount(withPattern ? "File_CountEx" : "File_Count", result);
    // Only a positive result updates lastCount_, so a failure keeps the previous count for later
    // lists.
    if (result > 0) lastCount_ = static_cast<uint32_t>(result);
}

void FileCampaign::list() {
    const uint8_t choice = in_.byte();
    // For example, choice 70 asks for 70 % 64 = 6 records, giving an area of 6 * RECORD_SIZE
    // bytes.
    const uint32_t count = choice == LAST_SEARCH_COUNT ? lastCount_ : choice % MAX_LIST_RECORDS;
    GuardedArea records(static_cast<size_t>(count) * RECORD_SIZE, AREA_FILL);
    const int32_t result = rig_.timed(
        "File_List", [&] { return File_List(reinterpret_cast<FileListRecord*>(records.data()), count); });
    FUZZ_CHECK(result == FS_FAILED || result == 36 || result == 260, "File_List returned %d", result);
    FUZZ_CHECK(records.guardsIntact(), "File_List wrote outside the caller's %u records", count);
}

void FileCampaign::volumeInfo() {
    GuardedArea buffer(VOLUME_BUFFER_SIZE, AREA_FILL);
    // Whether a phone handle was open is read before the call, and the expectation for the
    // no-phone case rests on that value.
    const bool phoneOpen = libState.deviceHandle != PLATFORM_NO_HANDLE;
    const int32_t result = rig_.timed("File_VolInfo", [&] { return File_VolInfo(reinterpret_cast<char*>(buffer.data())); });
    FUZZ_CHECK(buffer.guardsIntact(), "File_VolInfo wrote outside the caller's 512 bytes");
    if (!phoneOpen) FUZZ_CHECK(result == FS_FAILED && buffer.unchanged(), "File_VolInfo without a phone");
}

void FileCampaign::run(FileOp op) {
    switch (op) {
        case FILE_CREATE: create(); break;
        case FILE_CLOSE: {
            const uint32_t before = openFiles_;
            const int32_t result = rig_.timed("File_Close", [] { return File_Close(); });
            ExpectZeroOrFailure("File_Close", result);
            // Closing with no file open in the model must fail, and the model count drops only on
            // success.
            if (before == 0) FUZZ_CHECK(result == FS_FAILED, "File_Close with no file open succeeded");
            if (result == FS_DONE) --openFiles_;
            break;
        }
        case FILE_READ: read(); break;
        case FILE_WRITE: write(); break;
        case FILE_SET_POINTER: {
            const uint32_t position = in_.word();
            const uint32_t mode = in_.byte();
            ExpectZeroOrFailure("File_SetPointer",
                                rig_.timed("File_SetPointer", [&] { return File_SetPointer(position, mode); }));
            break;
        }
        case FILE_DELETE: {
            const std::vector<char> name = Text(in_, kNames, 'd');
            ExpectZeroOrFailure("File_Delete", rig_.timed("File_Delete", [&] { return File_Delete(name.data()); }));
            break;
        }
        case FILE_CREATE_DIR: {
            const std::vector<char> name = Text(in_, kNames, 'm');
            const uint32_t parameter = in_.byte();
            ExpectZeroOrFailure("File_CreateDir",
                                rig_.timed("File_CreateDir", [&] { return File_CreateDir(name.data(), parameter); }));
            break;
        }
        case FILE_DELETE_DIR: {
            const std::vector<char> name = Text(in_, kNames, 'r');
            ExpectZeroOrFailure("File_DeleteDir",
                                rig_.timed("File_DeleteDir", [&] { return File_DeleteDir(name.data()); }));
            break;
        }
        case FILE_COUNT: search(false); break;
        case FILE_COUNT_EX: search(true); break;
        case FILE_LIST: list(); break;
        case FILE_VOL_INFO: volumeInfo(); break;
        case FILE_FREE_SPACE: {
            const std::vector<char> volume = Text(in_, kVolumes, 'v');
            rig_.timed("File_GetFreeSpace", [&] { return File_GetFreeSpace(volume.data()); });
            break;
        }
        // A batch size from 1 to 24 entries makes listings of the music directory span several
        // batches.
        case FILE_LIST_BATCH: rig_.phone().setListBatch(in_.byte() % 24 + 1); break;
        case FILE_PHONE_EVENT: rig_.phoneEvent(static_cast<PhoneEvent>(in_.pick(EVENT_COUNT))); break;
        default: break;
    }
}

// A phone with something to read, search and list: files of one to several
// chunks, a directory with entries, and room on both volumes.
void FillPhone(VirtualPhone& phone) {
    // notes.txt is 3000 bytes and photo.jpg is 1500, so reads cover multi-chunk files, and the
    // five songs of 100 to 104 bytes give the music directory its entries.
    std::shared_ptr<PhoneStorage> storage = phone.storage();
    std::vector<uint8_t> content(3000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    storage->putFile("/a/notes.txt", content);
    storage->makeDirectory("/a/music");
    for (int i = 0; i < 5; ++i)
        storage->putFile("/a/music/song" + std::to_string(i) + ".mp3", std::vector<uint8_t>(100 + i, 1));
    storage->putFile("/c/photo.jpg", std::vector<uint8_t>(1500, 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    FuzzRig rig(in);
    FillPhone(rig.phone());
    // The first input byte sets the listing batch size before the phone is opened.
    rig.phone().setListBatch(in.byte() % 24 + 1);
    rig.openPhone();
    FileCampaign campaign(rig);
    for (int n = 0; n < MAX_OPERATIONS && !in.empty(); ++n) {
        rig.scriptInterfaces();
        // Each operation runs between interface scripting and two checks: the open-file count
        // against the model, then the rig's own request check.
        campaign.run(static_cast<FileOp>(in.pick(FILE_OPS)));
        campaign.checkOpenFileCount();
        rig.checkRequests();
    }
    rig.closePhone();
    rig.checkNothingLeft();
    return 0;
}
