// Writes the seed corpus of the fuzz targets: the replies, driver behaviours
// and PC states that the tests pin down, written in the fuzz script's encoding,
// so that each fuzzer starts from every case the tests know.
//   fuzz_seed_corpus <directory>   (writes <directory>/<target>/<case>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_ops.h"

namespace {

// One corpus file: `target` is the subdirectory it is written to and `name` its file name within
// it. For scripted seeds, main puts the freedom byte in front of `data`, so `data` itself starts
// at the target's first own byte.
struct Seed {
    std::string target;
    std::string name;
    std::vector<uint8_t> data;
    bool scripted = true;  // a script of the rig (begins with the freedom byte), or a file's bytes
};

using Writer = FuzzScriptWriter;

// --- command path ----------------------------------------------------------

constexpr uint16_t ECHO_PAYLOAD = 5;

// Every command-path script starts, after the freedom byte, with this word. The wrap seed passes
// 0xFFFF here so that its second echo follows the counter's largest value.
Writer CommandStart(uint16_t sequenceCounter = 0) {
    Writer w;
    w.word(sequenceCounter);
    return w;
}

// An echo of `length` bytes with both areas given (or not, by `flags`).
Writer& Echo(Writer& w, uint16_t length = ECHO_PAYLOAD, uint8_t flags = 0) {
    // The echo's fields are written in the order the command target reads them. Only the payload
    // length and the flags byte vary across the seeds: Echo(w, 0, 0x03) in the areas seed sends an
    // empty payload with both low flag bits set.
    return w.byte(OP_SEND_ECHO).byte(0).word(length).byte('a').byte(flags);
}

// The script of one transaction whose reply is ready at once: what the driver
// does with the send, what the phone does with its reply, with the poll and
// with the read.
struct Transaction {
    // Each member is the script slice for one request or reply, in the order the rig meets them.
    // The defaults (pass, keep, pass, pass) make Transaction{} one that goes through untouched.
    // Seeds whose send fails or never completes empty the other three, so the script holds no
    // bytes for steps after the send.
    std::vector<uint8_t> send{DRIVER_PASS};
    std::vector<uint8_t> reply{REPLY_KEEP};
    std::vector<uint8_t> poll{DRIVER_PASS};
    std::vector<uint8_t> read{DRIVER_PASS};
};

// The four slices are written back to back in the fixed order send, reply, poll, read, matching
// the order the driver and the phone consume them.
Writer& Run(Writer& w, const Transaction& t) { return w.bytes(t.send).bytes(t.reply).bytes(t.poll).bytes(t.read); }

// The rig reads k % 8 + 1 pairs, so the count byte is written as size - 1, and lists of 1 to 8
// pairs come back whole. For example, Poke({{8, 0x90}}) writes REPLY_POKE, 0, the word 8 and the
// byte 0x90. The rig then sets transfer[8 % size] to 0x90.
std::vector<uint8_t> Poke(std::vector<std::pair<uint16_t, uint8_t>> pokes) {
    Writer w;
    w.byte(REPLY_POKE).byte(static_cast<uint32_t>(pokes.size() - 1));
    for (auto [at, value] : pokes) w.word(at).byte(value);
    return w.data();
}

// The driver's own output: its 4-byte prefix, then `reply`.
std::vector<uint8_t> Raw(const std::vector<uint8_t>& reply, bool prefix = true) {
    // The prefix's first byte holds only the low byte of the reply's length, followed by three
    // zeros. Raw({}) gives the four bytes {0, 0, 0, 0}, and Raw({0}) gives {1, 0, 0, 0, 0}. With
    // prefix false, the reply bytes alone are the driver's output.
    std::vector<uint8_t> output;
    if (prefix) output = {static_cast<uint8_t>(reply.size()), 0, 0, 0};
    output.insert(output.end(), reply.begin(), reply.end());
    Writer w;
    // The length word is the whole output, prefix included. The rig takes that word modulo 4102 as
    // the byte count, so every output these seeds build is read in full.
    w.byte(DRIVER_RAW).word(static_cast<uint32_t>(output.size())).bytes(output);
    return w.data();
}

// An op byte followed by one word: the shape used for REPLY_DELAY, REPLY_RESIZE, DRIVER_DELAY and
// DRIVER_COUNT.
std::vector<uint8_t> Word(uint8_t op, uint16_t value) {
    Writer w;
    w.byte(op).word(value);
    return w.data();
}

// A one-echo script: counter 0, one echo of `length` payload bytes, and one transaction `t`. Every
// seed in the list below is this shape with one slice changed.
Seed EchoSeed(const std::string& name, Transaction t, uint16_t length = ECHO_PAYLOAD) {
    Writer w = CommandStart();
    Echo(w, length);
    Run(w, t);
    return {"command_fuzz", name, w.data()};
}

void AddCommandSeeds(std::vector<Seed>& seeds) {
    // Transfer offsets of the reply: byte 0 the reply count, 4-5 L, 6-7 flag
    // and sequence, 8 the class, 10-11 D, 14 on the data.
    seeds.push_back(EchoSeed("echo_round_trip", {}));
    seeds.push_back(EchoSeed("echo_largest_reply", {}, 4083));
    seeds.push_back(EchoSeed("echo_reply_beyond_the_output_area", {}, 4090));
    seeds.push_back(EchoSeed("reply_class_9", {.reply = Poke({{8, 0x90}})}));
    seeds.push_back(EchoSeed("reply_class_6", {.reply = Poke({{8, 0x60}})}));
    seeds.push_back(EchoSeed("reply_first_byte_not_1", {.reply = Poke({{0, 2}})}));
    seeds.push_back(EchoSeed("reply_flag_clear", {.reply = Poke({{6, 0x00}})}));
    seeds.push_back(EchoSeed("reply_to_the_previous_command", {.reply = Poke({{7, 0x00}})}));
    seeds.push_back(EchoSeed("reply_length_mismatch", {.reply = Poke({{5, 0xFF}})}));
    // In EchoExchange's reply, bytes 4-5 and 10-11 hold 0,9 and 0,1, so L is D plus eight. These
    // pokes raise both fields past what the read brings while keeping that gap. The next seed
    // keeps it too, with L 8 and D 0.
    seeds.push_back(EchoSeed("reply_data_beyond_the_read", {.reply = Poke({{4, 0x0F}, {5, 0xFB}, {10, 0x0F}, {11, 0xF3}})}));
    seeds.push_back(EchoSeed("reply_empty_data", {.reply = Poke({{5, 8}, {11, 0}})}));
    seeds.push_back(EchoSeed("reply_dropped", {.reply = {REPLY_DROP}}));
    // The rig delays by two milliseconds per unit, so the reply is ready 2 x 19999 = 39998 ms
    // after the send, just under a 40000 ms time-out.
    seeds.push_back(EchoSeed("reply_just_within_budget", {.reply = Word(REPLY_DELAY, 19999)}));
    seeds.push_back(EchoSeed("reply_cut_short", {.reply = Word(REPLY_RESIZE, 10)}));
    // REPLY_RESIZE takes the word modulo 4200. 4150 stays 4150, and the transfer is filled out
    // with zeros up to that length.
    seeds.push_back(EchoSeed("reply_lengthened", {.reply = Word(REPLY_RESIZE, 4150)}));
    // The read's output is just the four-byte prefix with a zero count, and no reply bytes follow.
    seeds.push_back(EchoSeed("read_brings_only_the_prefix", {.read = Raw({})}));
    seeds.push_back(EchoSeed("read_output_of_three_bytes", {.read = Raw({1, 0, 0}, false)}));
    // The driver reports 0xFFFF bytes completed whatever the output really holds.
    seeds.push_back(EchoSeed("read_count_beyond_output", {.read = Word(DRIVER_COUNT, 0xFFFF)}));
    seeds.push_back(EchoSeed("read_never_completes", {.read = {DRIVER_NEVER}}));
    seeds.push_back(EchoSeed("read_fails", {.read = {DRIVER_FAIL}}));
    // 2 x 20001 = 40002 ms, two milliseconds past the read's 40000 ms time-out, so the completion
    // arrives after the library has given up.
    seeds.push_back(EchoSeed("read_completes_after_its_time_out", {.read = Word(DRIVER_DELAY, 20001)}));
    seeds.push_back(EchoSeed("send_never_completes", {.send = {DRIVER_NEVER}, .reply = {}, .poll = {}, .read = {}}));
    seeds.push_back(EchoSeed("send_fails", {.send = {DRIVER_FAIL}, .reply = {}, .poll = {}, .read = {}}));
    // The poll outputs go through Raw with its prefix. Here the prefix byte is 8, the length of
    // the eight poll bytes that follow.
    seeds.push_back(EchoSeed("poll_two_replies_256_bytes", {.poll = Raw({0, 2, 0x01, 0x00, 0, 0, 0, 0})}));
    seeds.push_back(EchoSeed("poll_three_replies", {.poll = Raw({0, 3, 0, 20, 0, 0, 0, 0})}));
    seeds.push_back(EchoSeed("poll_one_byte", {.poll = Raw({0})}));
    // The poll slice holds two driver ops: the failed poll takes the first, and the next request
    // the driver sees takes the second.
    seeds.push_back(EchoSeed("poll_fails", {.poll = {DRIVER_FAIL, DRIVER_PASS}}));
    // 64 bytes behind a prefix whose first byte is 64, so the driver's output is 68 bytes.
    seeds.push_back(EchoSeed("poll_long_reply", {.poll = Raw(std::vector<uint8_t>(64, 1))}));

    // The counter starts at 0xFFFF, and the first echo runs a full transaction. The second echo is
    // the command sent after the counter's largest value; no transaction slices follow it.
    Writer wrap = CommandStart(0xFFFF);
    Echo(wrap);
    Run(wrap, {});
    Echo(wrap);
    seeds.push_back({"command_fuzz", "sequence_counter_wraps", wrap.data()});

    // One echo with flags 0x01 and then an empty echo with flags 0x03, each with its own passing
    // transaction.
    Writer areas = CommandStart();
    Echo(areas, ECHO_PAYLOAD, 0x01);
    Run(areas, {});
    Echo(areas, 0, 0x03);
    Run(areas, {});
    seeds.push_back({"command_fuzz", "no_reply_area_or_length_word", areas.data()});

    Writer tooLong = CommandStart();
    // No transaction follows, so the operation's own bytes are the whole script.
    tooLong.byte(OP_SEND_ANY).word(0x0FFE).byte(0xF8 + 3).byte('a').byte(0);
    seeds.push_back({"command_fuzz", "payload_longer_than_the_packet_area", tooLong.data()});

    // Suspend and restart each run a passing transaction. OP_WAIT's word is taken as milliseconds
    // as it stands (not doubled), so 30000 ms pass before the flash command.
    Writer control = CommandStart();
    control.byte(OP_SUSPEND);
    Run(control, {});
    control.byte(OP_RESTART);
    Run(control, {});
    control.byte(OP_WAIT).word(30000);
    control.byte(OP_FLASH);
    Run(control, {});
    seeds.push_back({"command_fuzz", "control_commands", control.data()});

    Writer gone = CommandStart();
    gone.byte(OP_UNPLUG);
    Echo(gone);  // fails at the send: the interface has gone, no driver sees it
    // Discovery reads the strings of the data and the command interfaces.
    gone.byte(OP_PLUG).byte(OP_REDISCOVER).byte(DRIVER_PASS).byte(DRIVER_PASS);
    // After discovery finds the phone again, an echo runs a full transaction on the new interface.
    Echo(gone);
    Run(gone, {});
    seeds.push_back({"command_fuzz", "unplugged_then_found_again", gone.data()});
}

// --- discovery -------------------------------------------------------------

enum FaultPointNumber : uint8_t {
    // Each value is written as the first byte of a three-byte fault entry. The two bytes after it
    // go into the script as they stand, for example 1, 0 for the allocation failure.
    FAULT_GET_CLASS_INTERFACES = 4,
    FAULT_SIZE_QUERY = 5,
    FAULT_GLOBAL_ALLOC = 6,
    FAULT_DETAIL_READ = 7,
    FAULT_CREATE_FILE = 8,
    FAULT_REG_OPEN_KEY = 9,
    FAULT_WRITE_FILE = 10,
};

// The first byte of an interface's string. STRING_CUT and STRING_LONGER are followed by one byte
// (20 and 200 in the seeds), and STRING_UNITS by a count byte and one word per unit (see Units).
enum StringKind : uint8_t { STRING_MATCH, STRING_CUT, STRING_CHANGED, STRING_LONGER, STRING_UNITS };

// Each field becomes one section of the discovery script, in the order DiscoverySeed writes them.
// The defaults give a plugged-in phone with no extra interfaces, disks or failures, a serial map
// byte of 0, and passes {0, 0}.
struct Discovery {
    bool phoneOff = false;
    std::vector<std::vector<uint8_t>> interfaces;  // path choice, string, function bit
    std::vector<uint8_t> disks;                    // maker choices
    std::vector<uint8_t> serialMap{0};
    std::vector<std::vector<uint8_t>> faults;
    std::vector<uint8_t> passes{0, 0};  // pass count choice, then each pass's card bit and driver ops
};

// The leading 1 is the path-length choice. A hand-written entry such as the long-path seed's
// starts with 0 instead and is followed by two more path bytes.
std::vector<uint8_t> Interface(std::vector<uint8_t> string, bool function = false) {
    std::vector<uint8_t> out{1};  // a path of the usual length
    out.insert(out.end(), string.begin(), string.end());
    out.push_back(function ? 1 : 0);
    return out;
}

// The interface, disk and failure counts are written as single bytes ahead of their entries. The
// serial map and passes bytes go in as they stand, since their own first bytes carry their counts.
Seed DiscoverySeed(const std::string& name, const Discovery& d) {
    Writer w;
    w.byte(d.phoneOff ? 1 : 0).byte(static_cast<uint32_t>(d.interfaces.size()));
    for (auto& i : d.interfaces) w.bytes(i);
    w.byte(static_cast<uint32_t>(d.disks.size())).bytes(d.disks);
    w.bytes(d.serialMap);
    w.byte(static_cast<uint32_t>(d.faults.size()));
    for (auto& f : d.faults) w.bytes(f);
    w.bytes(d.passes);
    return {"discovery_fuzz", name, w.data()};
}

// Each character becomes a word holding its byte value. A 4-character text is written as
// STRING_UNITS, the count 4 and four words.
std::vector<uint8_t> Units(const std::string& text) {
    Writer w;
    w.byte(STRING_UNITS).byte(static_cast<uint32_t>(text.size()));
    for (char c : text) w.word(static_cast<uint8_t>(c));
    return w.data();
}

void AddDiscoverySeeds(std::vector<Seed>& seeds) {
    seeds.push_back(DiscoverySeed("phone_among_its_interfaces", {}));
    seeds.push_back(DiscoverySeed("no_interface_present", {.phoneOff = true}));
    seeds.push_back(DiscoverySeed(
        "near_miss_before_the_phone",
        {.phoneOff = true, .interfaces = {Interface(Units("Motorola Test Data")), Interface({STRING_MATCH}, true)}}));
    seeds.push_back(DiscoverySeed("two_matching_interfaces", {.phoneOff = true,
                                                              .interfaces = {Interface({STRING_MATCH}, true),
                                                                             Interface({STRING_MATCH}, true)}}));
    seeds.push_back(DiscoverySeed("twenty_characters_of_the_match_text",
                                  {.phoneOff = true, .interfaces = {Interface({STRING_CUT, 20})}}));
    seeds.push_back(DiscoverySeed("match_text_and_more", {.phoneOff = true,
                                                          .interfaces = {Interface({STRING_LONGER, 200}, true)}}));
    seeds.push_back(DiscoverySeed("match_text_in_small_letters",
                                  {.phoneOff = true, .interfaces = {Interface(Units("motorola test command"))}}));
    // The driver answers the string request with a count of 300 units and
    // brings four.
    Writer raw;
    // The first four bytes are the count as a little-endian value, 44 + 1 x 256 = 300. The eight
    // bytes after them are four two-byte units.
    raw.byte(DRIVER_RAW).word(12).bytes({44, 1, 0, 0, 'M', 0, 'o', 0, 't', 0, 'o', 0});
    // The driver op is appended after the two pass bytes, so it scripts the string request that
    // the passing phone's discovery makes.
    std::vector<uint8_t> passes{0, 0};
    passes.insert(passes.end(), raw.data().begin(), raw.data().end());
    seeds.push_back(DiscoverySeed("string_count_beyond_the_units",
                                  {.phoneOff = true, .interfaces = {Interface({STRING_MATCH})}, .passes = passes}));
    // The same layout with DRIVER_NEVER instead of raw output, so the string request never
    // completes.
    seeds.push_back(DiscoverySeed("string_request_times_out",
                                  {.phoneOff = true, .interfaces = {Interface({STRING_MATCH})},
                                   .passes = {0, 0, DRIVER_NEVER}}));
    seeds.push_back(DiscoverySeed("long_device_path",
                                  {.phoneOff = true, .interfaces = {{0, 0x03, 0x00, STRING_MATCH, 1}}}));
    seeds.push_back(DiscoverySeed("disks_with_and_without_the_maker", {.disks = {0, 1, 4}}));
    seeds.push_back(DiscoverySeed("modem_port_com4", {.serialMap = {1, 4, 1, 0}}));
    seeds.push_back(DiscoverySeed("modem_port_held_elsewhere", {.serialMap = {1, 4, 1, 1}}));
    seeds.push_back(DiscoverySeed("port_name_longer_than_its_area", {.serialMap = {2, 0x02, 0x57, 1, 0}}));
    seeds.push_back(DiscoverySeed("port_name_in_small_letters", {.serialMap = {3, 4, 'c', 'o', 'm', '4', 0}}));
    seeds.push_back(DiscoverySeed("card_mode_command", {.serialMap = {1, 4, 1, 0}, .passes = {0, 1}}));
    // Each of these seeds trips a single failure point with the bytes 0, 0 or 1, 0 after it. They
    // show where in discovery each step's failure enters.
    seeds.push_back(DiscoverySeed("no_interface_set", {.faults = {{FAULT_GET_CLASS_INTERFACES, 0, 0}}}));
    seeds.push_back(DiscoverySeed("size_query_fails", {.faults = {{FAULT_SIZE_QUERY, 0, 0}}}));
    seeds.push_back(DiscoverySeed("record_allocation_fails", {.faults = {{FAULT_GLOBAL_ALLOC, 1, 0}}}));
    seeds.push_back(DiscoverySeed("detail_read_fails", {.faults = {{FAULT_DETAIL_READ, 0, 0}}}));
    seeds.push_back(DiscoverySeed("interface_cannot_be_opened", {.faults = {{FAULT_CREATE_FILE, 1, 0}}}));
    seeds.push_back(DiscoverySeed("serial_map_cannot_be_opened",
                                  {.serialMap = {1, 4, 1, 0}, .faults = {{FAULT_REG_OPEN_KEY, 0, 0}}}));
    seeds.push_back(DiscoverySeed("mode_command_write_fails",
                                  {.serialMap = {1, 4, 1, 0}, .faults = {{FAULT_WRITE_FILE, 0, 0}}}));
    // The first passes byte is 2 here instead of 0; the three bytes after it are each pass's card
    // bit.
    seeds.push_back(DiscoverySeed("three_passes", {.serialMap = {1, 4, 1, 0}, .passes = {2, 0, 0, 1}}));
}

// --- file system and seems --------------------------------------------------

// `count` transactions that go through as the phone answers them.
Writer& Pass(Writer& w, int count = 1) {
    // Each call appends one default Transaction. Pass(w, 3) scripts three transactions that go
    // through as the phone answers them.
    for (int i = 0; i < count; ++i) Run(w, {});
    return w;
}

Writer& Name(Writer& w, uint8_t tableEntry) { return w.byte(TEXT_TABLE).byte(tableEntry); }

// Table entries of files_fuzz.cpp.
enum : uint8_t { NAME_NOTES, NAME_SONG, NAME_MUSIC, NAME_NEW };
enum : uint8_t { PATTERN_A, PATTERN_ALL, PATTERN_MP3 };
enum : uint8_t { VOLUME_A, VOLUME_C, VOLUME_MISSING, VOLUME_SHORT, VOLUME_EMPTY };

// The files target's script starts with the phone's entries-per-listing-reply byte. The operations
// follow it, each with the transactions it is expected to start.
Seed FileSeed(const std::string& name, uint8_t listBatch, const std::function<void(Writer&)>& ops) {
    Writer w;
    w.byte(listBatch);
    ops(w);
    return {"files_fuzz", name, w.data()};
}

void AddFileSeeds(std::vector<Seed>& seeds) {
    seeds.push_back(FileSeed("create_read_three_chunks_close", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NOTES).word(0));
        // A read of 3000 bytes is given three passing transactions. The 1025-byte read in the next
        // seed is given two.
        Pass(w.byte(FILE_READ).word(3000), 3);
        Pass(w.byte(FILE_CLOSE));
    }));
    seeds.push_back(FileSeed("create_write_three_chunks_seek_close", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NEW).word(0));
        Pass(w.byte(FILE_WRITE).word(2500), 3);
        Pass(w.byte(FILE_SET_POINTER).word(300).byte(2));
        Pass(w.byte(FILE_READ).word(1025), 2);
        Pass(w.byte(FILE_CLOSE));
    }));
    // The second create and the second close carry no transaction bytes: the seed expects both to
    // be refused before any request reaches the driver.
    seeds.push_back(FileSeed("second_create_and_close_refused", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NOTES).word(0));
        Name(w.byte(FILE_CREATE), NAME_NEW).word(0);
        Pass(w.byte(FILE_CLOSE));
        w.byte(FILE_CLOSE);
    }));
    seeds.push_back(FileSeed("names_of_512_and_513_bytes", 0, [](Writer& w) {
        // A 509-character name gets a passing transaction, while the 510-character one gets none
        // and is expected to be refused before it is sent.
        Pass(w.byte(FILE_CREATE).byte(TEXT_LONG).word(509).word(0));
        Pass(w.byte(FILE_CLOSE));
        w.byte(FILE_CREATE).byte(TEXT_LONG).word(510).word(0);
    }));
    seeds.push_back(FileSeed("read_acknowledged_without_data", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NOTES).word(0));
        Run(w.byte(FILE_READ).word(100), {.reply = Poke({{8, 0x60}})});
    }));
    seeds.push_back(FileSeed("read_reply_longer_than_the_buffer", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NOTES).word(0));
        // The phone answers 10 bytes with a full kilobyte: L and D raised, the
        // transfer lengthened to match.
        Run(w.byte(FILE_READ).word(10), {.reply = Poke({{4, 0x04}, {5, 0x08}, {10, 0x04}, {11, 0x00}})});
    }));
    seeds.push_back(FileSeed("directories_and_delete", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE_DIR), NAME_NEW).byte(0));
        Pass(Name(w.byte(FILE_DELETE_DIR), NAME_NEW));
        Pass(Name(w.byte(FILE_DELETE), NAME_SONG));
        Pass(Name(w.byte(FILE_DELETE), NAME_SONG));
    }));
    seeds.push_back(FileSeed("search_and_list_in_batches_of_two", 1, [](Writer& w) {
        Pass(Name(w.byte(FILE_COUNT_EX), PATTERN_MP3));
        // A record count of 255 lists the last search's count, and the three transactions cover
        // listing replies in batches.
        Pass(w.byte(FILE_LIST).byte(255), 3);
    }));
    seeds.push_back(FileSeed("list_everything", 23, [](Writer& w) {
        Pass(w.byte(FILE_COUNT));
        Pass(w.byte(FILE_LIST).byte(255));
    }));
    seeds.push_back(FileSeed("list_more_than_found", 4, [](Writer& w) {
        Pass(Name(w.byte(FILE_COUNT_EX), PATTERN_MP3));
        // Nine records are asked for after a search, and two transactions cover the replies the
        // phone gives.
        Pass(w.byte(FILE_LIST).byte(9), 2);
    }));
    seeds.push_back(FileSeed("pattern_without_asterisk", 0, [](Writer& w) {
        // The pattern comes from the input's own bytes: a length byte of 3 and then 'a', 'b', 'c'.
        Pass(w.byte(FILE_COUNT_EX).byte(TEXT_BYTES).byte(3).bytes({'a', 'b', 'c'}));
    }));
    seeds.push_back(FileSeed("volume_information", 0, [](Writer& w) {
        Pass(w.byte(FILE_VOL_INFO), 2);
        Pass(Name(w.byte(FILE_FREE_SPACE), VOLUME_A));
        Pass(Name(w.byte(FILE_FREE_SPACE), VOLUME_EMPTY));
        Pass(Name(w.byte(FILE_FREE_SPACE), VOLUME_MISSING));
    }));
    seeds.push_back(FileSeed("volume_reply_without_a_zero_unit", 0, [](Writer& w) {
        // The transfer replaces the reply whole. It is 526 bytes, with L at offsets 4-5 as 0x0208
        // and D at offsets 10-11 as 0x0200, so L is D plus eight. All 512 data bytes are 0x41, so
        // none is zero; the second transaction passes untouched.
        Writer reply;
        reply.byte(REPLY_REPLACE).word(14 + 512);
        std::vector<uint8_t> transfer(14 + 512, 0x41);
        transfer[0] = 1;
        transfer[4] = 0x02, transfer[5] = 0x08, transfer[6] = 0x80, transfer[7] = 0x01, transfer[8] = 0x80;
        transfer[10] = 0x02, transfer[11] = 0x00;
        reply.bytes(transfer);
        Run(w.byte(FILE_VOL_INFO), {.reply = reply.data()});
        Pass(w);
    }));
    // The close after the unplug carries no transaction. Rediscovery needs two driver ops for the
    // interface strings, and only the close after it runs a passing transaction.
    seeds.push_back(FileSeed("file_open_when_the_phone_goes", 0, [](Writer& w) {
        Pass(Name(w.byte(FILE_CREATE), NAME_NOTES).word(0));
        w.byte(FILE_PHONE_EVENT).byte(EVENT_UNPLUG);
        w.byte(FILE_CLOSE);
        w.byte(FILE_PHONE_EVENT).byte(EVENT_PLUG);
        w.byte(FILE_PHONE_EVENT).byte(EVENT_REDISCOVER).byte(DRIVER_PASS).byte(DRIVER_PASS);
        Pass(w.byte(FILE_CLOSE));
    }));
}

// The seems target's script has no leading byte of its own; operations start right after the
// freedom byte.
Seed SeemSeed(const std::string& name, const std::function<void(Writer&)>& ops) {
    Writer w;
    ops(w);
    return {"seems_fuzz", name, w.data()};
}

void AddSeemSeeds(std::vector<Seed>& seeds) {
    seeds.push_back(SeemSeed("read_whole_records", [](Writer& w) {
        Pass(w.byte(SEEM_READ).word(1).word(0).word(0).word(0).byte(0));
        Pass(w.byte(SEEM_READ).word(2).word(2).word(0).word(0).byte(0));
    }));
    seeds.push_back(SeemSeed("read_part_of_a_record", [](Writer& w) {
        Pass(w.byte(SEEM_READ).word(1).word(1).word(100).word(10).byte(0));
        // The size word is 5, and with the byte 0xFF after it the read's size becomes 0x10005,
        // past what a single word can hold.
        Pass(w.byte(SEEM_READ).word(1).word(1).word(0).word(5).byte(0xFF));  // size 0x10005
    }));
    seeds.push_back(SeemSeed("read_acknowledged_without_data", [](Writer& w) {
        Run(w.byte(SEEM_READ).word(1).word(0).word(0).word(0).byte(0), {.reply = Poke({{8, 0x60}})});
    }));
    seeds.push_back(SeemSeed("read_of_a_missing_record", [](Writer& w) {
        Pass(w.byte(SEEM_READ).word(9).word(9).word(0).word(0).byte(0));
    }));
    seeds.push_back(SeemSeed("writes_cut_refused_and_top_bit", [](Writer& w) {
        // The write with length word 0 carries no transaction, because it is expected to be
        // refused before sending. The other three each run one.
        Pass(w.byte(SEEM_WRITE).word(1).word(0).word(0).byte(0).word(10001));
        w.byte(SEEM_WRITE).word(1).word(0).word(0).byte(0).word(0);
        Pass(w.byte(SEEM_WRITE).word(1).word(0).word(0).byte(0xFF).word(5));
        Pass(w.byte(SEEM_WRITE).word(2).word(1).word(4).byte(0).word(100));
    }));
    seeds.push_back(SeemSeed("write_acknowledged_without_data", [](Writer& w) {
        Run(w.byte(SEEM_WRITE).word(1).word(0).word(0).byte(0).word(3), {.reply = Poke({{8, 0x60}})});
    }));
}

// --- files from outside: captures, manifests, batch files, control files ------

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Writes little-endian, low byte first: Put32(out, 0xA1B2C3D4) appends D4 C3 B2 A1.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A usbmon record (64-byte header) of a control transfer.
std::vector<uint8_t> Usbmon(uint64_t id, char event, const std::vector<uint8_t>& setup, const std::vector<uint8_t>& data) {
    // The 64-byte header holds the id in bytes 0-7 (low byte first), the event letter in byte 8,
    // the value 2 in byte 9 and the data length in byte 36 (its low byte only). The setup bytes go
    // at offset 40, and the data follows the header.
    std::vector<uint8_t> r(64, 0);
    for (int i = 0; i < 8; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[8] = static_cast<uint8_t>(event);
    r[9] = 2;
    // Submissions ('S') get a zero in byte 14, and completions get '-'.
    r[14] = event == 'S' ? 0 : '-';
    r[36] = static_cast<uint8_t>(data.size());
    std::copy(setup.begin(), setup.end(), r.begin() + 40);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// One echo exchange: the command, a poll and its reply, the read and its reply.
std::vector<std::vector<uint8_t>> EchoExchange() {
    // The lengths agree across the records: the command's setup asks for 9 bytes and the command
    // is 9 bytes. The poll's setup asks for 8 and its completion brings 8, with 15 in its fourth
    // byte. The read's setup asks for 15 and the reply is 15 bytes.
    const std::vector<uint8_t> command = {0, 1, 0, 0x3F, 0, 1, 0, 0, 'a'};
    const std::vector<uint8_t> reply = {1, 0, 0, 1, 0, 9, 0x80, 1, 0x80, 0, 0, 1, 0, 0, 'a'};
    return {Usbmon(1, 'S', {0x41, 2, 0, 0, 0, 0, 9, 0}, command), Usbmon(1, 'C', {}, {}),
            Usbmon(2, 'S', {0xC1, 0, 0, 0, 0, 0, 8, 0}, {}), Usbmon(2, 'C', {}, {0, 1, 0, 15, 0, 0, 0, 0}),
            Usbmon(3, 'S', {0xC1, 1, 1, 0, 0, 0, 15, 0}, {}), Usbmon(3, 'C', {}, reply)};
}

std::vector<uint8_t> PcapngBlock(uint32_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> block;
    // The body is padded up to a multiple of four, plus 12 bytes for the type and the two length
    // fields. A 16-byte body gives 28, and a 10-byte body gives 12 + 12 = 24.
    const auto length = static_cast<uint32_t>(12 + (body.size() + 3) / 4 * 4);
    Put32(block, type);
    Put32(block, length);
    block.insert(block.end(), body.begin(), body.end());
    // The resize zero-pads the body to its rounded length, leaving four bytes of room before the
    // trailing copy of the length.
    block.resize(length - 4, 0);
    Put32(block, length);
    return block;
}

std::vector<uint8_t> Pcapng(uint8_t resolution) {
    std::vector<uint8_t> file = PcapngBlock(0x0A0D0D0A, {0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF});
    // The resolution byte goes into the interface block's body as given, so Pcapng(9) and
    // Pcapng(0x80 | 20) differ only there.
    const auto interface = PcapngBlock(1, {220, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, resolution, 0, 0, 0, 0, 0, 0, 0});
    file.insert(file.end(), interface.begin(), interface.end());
    uint32_t stamp = 1000;
    for (const auto& record : EchoExchange()) {
        std::vector<uint8_t> body;
        Put32(body, 0);
        Put32(body, 0);
        // Each packet gets a time 250 units after the one before, starting at 1250 in the low
        // stamp half with the high half zero. The captured and original lengths are both the
        // record's size.
        Put32(body, stamp += 250);
        Put32(body, static_cast<uint32_t>(record.size()));
        Put32(body, static_cast<uint32_t>(record.size()));
        body.insert(body.end(), record.begin(), record.end());
        const auto block = PcapngBlock(6, body);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

// The same six records as the pcapng seeds in the older format. The link type written is 220, as
// in the pcapng interface block.
std::vector<uint8_t> Pcap() {
    std::vector<uint8_t> file;
    Put32(file, 0xA1B2C3D4);
    file.insert(file.end(), {2, 0, 4, 0});
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 65535);
    Put32(file, 220);
    uint32_t microseconds = 0;
    for (const auto& record : EchoExchange()) {
        Put32(file, 1);
        // Each record is stamped at one second plus 250, 500, 750 and so on microseconds.
        Put32(file, microseconds += 250);
        Put32(file, static_cast<uint32_t>(record.size()));
        Put32(file, static_cast<uint32_t>(record.size()));
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

// If the file cannot be opened, the iterator range is empty and the seed is written with no bytes.
std::vector<uint8_t> CommittedCapture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/captures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds built here are not scripts: main writes their bytes with no freedom byte in front.
Seed FileSeed(const std::string& target, const std::string& name, std::vector<uint8_t> data) {
    return {target, name, std::move(data), false};
}

std::vector<uint8_t> SourceFile(const std::string& path) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/" + path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The format byte comes first. manifest_fuzz tests only its bit 0, taking 1 for the seem backup
// and 0 for the phone backup.
std::vector<uint8_t> Manifest(uint8_t format, const std::string& text) {
    std::vector<uint8_t> data{format};
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

void AddOutsideFileSeeds(std::vector<Seed>& seeds) {
    seeds.push_back(FileSeed("capture_fuzz", "committed_session", CommittedCapture("session.pcapng")));
    seeds.push_back(FileSeed("capture_fuzz", "echo_pcapng_nanoseconds", Pcapng(9)));
    seeds.push_back(FileSeed("capture_fuzz", "echo_pcapng_binary_resolution", Pcapng(0x80 | 20)));
    seeds.push_back(FileSeed("capture_fuzz", "echo_pcap_microseconds", Pcap()));

    seeds.push_back(FileSeed("manifest_fuzz", "phone_backup", Manifest(0, R"({"format": "corvane-phone-backup", "version": 1, "complete": true,
 "entries": [{"path": "/a/mobile", "directory": true, "attributes": 16},
  {"path": "/a/mobile/ring.mp3", "directory": false, "size": 52000, "attributes": 0,
   "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})")));
    // Found by the fuzzer: a name that begins with two dots lies inside the folder.
    seeds.push_back(FileSeed("manifest_fuzz", "name_beginning_with_two_dots", Manifest(0, R"({"format": "corvane-phone-backup", "version": 1, "complete": true,
 "entries": [{"path": "/..a/ring.mp3", "directory": false, "size": 0, "attributes": 0, "sha256": ""}]})")));
    // Found by the fuzzer: a version too large for any integer.
    seeds.push_back(FileSeed("manifest_fuzz", "version_past_every_integer", Manifest(1, R"({"format": "corvane-seem-backup", "version": 1666666666666666666666666666666,
 "complete": false, "scanned": [], "absent": [], "records": []})")));
    seeds.push_back(FileSeed("manifest_fuzz", "seem_backup", Manifest(1, R"({"format": "corvane-seem-backup", "version": 1, "complete": false,
 "scanned": ["0000-0031", "0033"], "absent": ["0040_0002"],
 "records": [{"seem": 50, "record": 1, "file": "0032_0001.seem", "size": 16,
  "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "time": "2026-12-13T06:20:11Z"}]})")));

    seeds.push_back(FileSeed("batch_fuzz", "commands_quotes_and_comments",
                             Bytes("# a batch\nmkdir /a/one\nput 'two words.txt' \"/a/x \\\"y\\\"\"\n\tls -l /a/\\ b  # end\n"
                                   "rm /a/x.mp3\\\n")));
    // The length 26 is given so that the embedded zero byte and everything after it stay in the
    // string. Without it, the text would end at "rm /a/x.mp3".
    seeds.push_back(FileSeed("batch_fuzz", "control_bytes", Bytes(std::string("rm /a/x.mp3\0.bak\r\nls \x1b[2J\n", 26))));

    // The map file is read from the source tree at build time's directory. If it cannot be opened,
    // the seed is empty.
    seeds.push_back(FileSeed("seem_map_fuzz", "virtual_phone_map", SourceFile("cli/seem_maps/maps/corvane-virtual-phone.toml")));
    seeds.push_back(FileSeed("seem_map_fuzz", "overlaps_and_bad_keys", Bytes(R"([map]
name = "t"
models = ["m"]
source = "s"
licence = "l"
[[record]]
seem = 1
record = 1
length = 8
[[field]]
name = "a"
seem = 1
record = 1
offset = 3
type = "flag"
bit = 5
description = "d"
[[field]]
name = "b"
seem = 1
record = 1
offset = 2
type = "signed"
length = 2
order = "little"
min = -5
description = "d"
encoding = "latin-1"
[[field]]
name = "c"
seem = 1
record = 1
offset = 6
type = "text"
length = 3
encoding = "utf-16be"
terminated = true
description = "d"
)")));

    seeds.push_back(FileSeed("control_fuzz", "every_command",
                             Bytes("unplug\nplug\r\nlatency 0\ncommands\nflip-seem-write 2\nflip-seem-write 0\nhelp\n")));
    // The last line is cut without a newline, and one line is blank.
    seeds.push_back(FileSeed("control_fuzz", "refusals_and_a_cut_line", Bytes("latency 10001\nexplode\n\n  plug  x\npl")));
}

}  // namespace

// One argument, the corpus directory, is required; otherwise the program exits with status 2. Each
// seed lands at <directory>/<target>/<name>, and the target directories are created as needed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    std::vector<Seed> seeds;
    AddCommandSeeds(seeds);
    AddDiscoverySeeds(seeds);
    AddFileSeeds(seeds);
    AddSeemSeeds(seeds);
    AddOutsideFileSeeds(seeds);
    for (const Seed& seed : seeds) {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / seed.target;
        std::filesystem::create_directories(dir);
        // Opening the file truncates it, so running the writer again replaces the seeds of the
        // same names. Seeds sharing a name in different targets go to different directories.
        std::ofstream out(dir / seed.name, std::ios::binary);
        // Every script begins with the phone's freedom byte: none taken.
        if (seed.scripted) out.put(static_cast<char>(NO_FREEDOM));
        out.write(reinterpret_cast<const char*>(seed.data.data()), static_cast<std::streamsize>(seed.data.size()));
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}
