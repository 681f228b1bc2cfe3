// The virtual phone's modem side: the AT commands a phone answers in modem
// mode for its phone books and text messages (character set, phone book
// storages, reading and writing entries, PDU mode, message storages, listing),
// with the sample phone books and messages of phone/modem_sample.cpp.
//
// It is strict, as the rest of the virtual phone: a line that is not one well
// formed command of those it knows is answered ERROR and recorded as a
// violation; a parameter out of range, a name or number too long, a write to
// a full phone book are refused with the +CME ERROR a phone gives. Every line
// and answer can go to a log, for tests to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ModemBookEntry {
    std::string number;  // digits, * and #; the + is the type's
    int type = 129;
    std::u16string name;
};

struct ModemBook {
    std::string storage;
    unsigned first = 1, last = 1;
    unsigned numberLength = 0, nameLength = 0;
    std::map<unsigned, ModemBookEntry> entries;
};

struct ModemStoredSms {
    unsigned index = 0;
    unsigned status = 0;  // 0 unread, 1 read, 2 unsent, 3 sent
    std::string pdu;      // hexadecimal, the service centre in front
};

struct ModemContent {
    std::vector<ModemBook> books;  // in the order AT+CPBS=? lists them
    std::vector<std::pair<std::string, std::vector<ModemStoredSms>>> messages;  // per storage
};

// The sample: ME (20 slots, names in several scripts, an empty slot between
// entries) and SM (5 slots, full); messages in 7-bit, UCS-2, a concatenated
// message stored out of order, one with characters of the extension table,
// a written one, one from an alphanumeric sender.
ModemContent ModemSample_Content();

class ModemAt {
public:
    // `folder`: where the phone books are kept between runs (the file
    // "phonebook" there); empty: in memory only.
    explicit ModemAt(ModemContent content, std::filesystem::path folder = {});

    // Bytes from the PC; the bytes the phone sends back (echo and answers).
    std::string receive(const std::string& bytes);
    // Lines that broke the AT syntax or named an unknown command.
    std::vector<std::string> violations();
    // Appends every line, answer and violation to `path` (empty: no log).
    void setLog(std::string path);
    // Appends a line of the phone's own to the log.
    void note(const std::string& text);
    // The phone book as stored now (tests).
    ModemBook book(const std::string& storage);
    // Command lines answered since the phone was made.
    size_t linesAnswered();
    // Back to the state after power-on (echo on, text mode, IRA, ME selected).
    void reset();

private:
    std::string answer(const std::string& line);
    std::string run(const std::string& name, char kind, const std::string& parameters);
    std::string phoneBookRead(const std::string& parameters);
    std::string phoneBookWrite(const std::string& parameters);
    std::string messageStorage(char kind, const std::string& parameters);
    std::string messageList(const std::string& parameters);
    std::string nameOut(const std::u16string& name) const;
    bool nameIn(const std::string& text, std::u16string& name) const;
    ModemBook* selectedBook();
    std::string violation(const std::string& line, const std::string& why);
    void log(const std::string& text);
    void save();
    void load();

    std::mutex mutex_;
    ModemContent content_;
    std::filesystem::path folder_;
    std::string logPath_;
    std::vector<std::string> violations_;
    std::string pending_;
    size_t linesAnswered_ = 0;
    bool echo_ = true;
    bool pduMode_ = false;
    std::string characterSet_ = "IRA";
    std::string bookStorage_ = "ME";
    std::string messageStorage_ = "ME";
};
