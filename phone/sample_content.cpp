#include "phone/sample_content.h"

#include <cstdint>
#include <string>
#include <vector>

#include "phone/phone_storage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What kind of file a sample is: the first bytes its format begins with and
// the bytes it ends with, the body between them generated.
struct FileKind {
    std::string head;
    std::string tail;
};

const FileKind JPEG{std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20),
                    "\xFF\xD9"};
const FileKind GIF{"GIF89a\x60\x00\x50\x00\x80\x00\x00", ";"};
const FileKind MIDI{std::string("MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xE0MTrk", 18), std::string("\xFF\x2F\x00", 3)};
const FileKind MP3{std::string("ID3\x03\x00\x00\x00\x00\x00\x0A\xFF\xFB\x90\x64", 14), ""};
const FileKind JAR{std::string("PK\x03\x04\x14\x00\x08\x08\x08\x00", 10), std::string("PK\x05\x06", 4)};

struct SampleFile {
    const char* path;
    const FileKind* kind;
    uint32_t size;
};

// The sunset picture is the largest: big enough for a transfer that takes a
// while at a slow phone.
const SampleFile SAMPLE_FILES[] = {
    {"/a/mobile/picture/sunset.jpg", &JPEG, 48 * 1024},
    {"/a/mobile/picture/wallpaper.gif", &GIF, 6 * 1024},
    {"/a/mobile/picture/contact_anna.jpg", &JPEG, 3 * 1024 + 17},
    {"/a/mobile/audio/ring_classic.mid", &MIDI, 2 * 1024 + 100},
    {"/a/mobile/audio/alarm.mp3", &MP3, 20 * 1024},
    {"/a/mobile/audio/notify.mp3", &MP3, 5 * 1024 + 300},
    {"/a/mobile/kjava/snake.jar", &JAR, 14 * 1024},
    {"/a/mobile/kjava/chess.jar", &JAR, 22 * 1024 + 512},
    {"/c/mobile/picture/holiday_01.jpg", &JPEG, 36 * 1024},
    {"/c/mobile/audio/song.mp3", &MP3, 40 * 1024},
};

// A java application's descriptor, beside its jar.
struct SampleDescriptor {
    const char* path;
    const char* name;
    const char* jar;
    const char* jarPath;
};

const SampleDescriptor SAMPLE_DESCRIPTORS[] = {
    {"/a/mobile/kjava/snake.jad", "Snake", "snake.jar", "/a/mobile/kjava/snake.jar"},
    {"/a/mobile/kjava/chess.jad", "Chess", "chess.jar", "/a/mobile/kjava/chess.jar"},
};

const char* const SAMPLE_DIRECTORIES[] = {"/a/mobile/video", "/c/mobile/kjava"};

struct SampleSeem {
    uint16_t seem;
    uint16_t record;
    std::string bytes;
};

const SampleSeem SAMPLE_SEEMS[] = {
    {0x0032, 0x0001, std::string("\x01\x00\x02\x00\x00\x10\x00\x00\x1F\x00\x00\x00\x00\x00\x00\x01", 16)},
    {0x0143, 0x0001, "Corvane virtual phone"},
    {0x0108, 0x0001, std::string("\x00\x00\x00\x03\x00\x64\x00\xC8\x01\x2C", 10)},
    {0x0108, 0x0002, std::string("\x00\x00\x00\x01\x01\xF4", 6)},
    // A UTF-16BE text ("Hello"), its zero character, then FF filler.
    {0x0144, 0x0001, std::string("\x00H\x00" "e\x00l\x00l\x00o\x00\x00", 12) + std::string(20, '\xFF')},
};

// A body that looks like compressed data: bytes from a small fixed generator,
// the same on every run.
Bytes Generate(const FileKind& kind, uint32_t size, uint32_t seed) {
    Bytes bytes(kind.head.begin(), kind.head.end());
    uint32_t state = seed * 2654435761u + 1;
    const size_t bodyEnd = size > kind.tail.size() ? size - kind.tail.size() : 0;
    while (bytes.size() < bodyEnd) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    bytes.insert(bytes.end(), kind.tail.begin(), kind.tail.end());
    bytes.resize(size);
    return bytes;
}

std::string Descriptor(const SampleDescriptor& d, uint32_t jarSize) {
    return std::string("MIDlet-Name: ") + d.name + "\r\nMIDlet-Vendor: Corvane\r\nMIDlet-Version: 1.0\r\n" +
           "MIDlet-Jar-URL: " + d.jar + "\r\nMIDlet-Jar-Size: " + std::to_string(jarSize) +
           "\r\nMicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.1\r\n";
}

}  // namespace

void PhoneSample_Fill(PhoneStorage& storage) {
    uint32_t seed = 1;
    for (const SampleFile& file : SAMPLE_FILES) storage.putFile(file.path, Generate(*file.kind, file.size, seed++));
    for (const SampleDescriptor& d : SAMPLE_DESCRIPTORS) {
        const std::string text = Descriptor(d, storage.fileSize(d.jarPath).value_or(0));
        storage.putFile(d.path, Bytes(text.begin(), text.end()));
    }
    for (const char* directory : SAMPLE_DIRECTORIES) storage.makeDirectory(directory);
    for (const SampleSeem& s : SAMPLE_SEEMS) storage.putSeem(s.seem, s.record, Bytes(s.bytes.begin(), s.bytes.end()));
}
