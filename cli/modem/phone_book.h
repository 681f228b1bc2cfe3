// The phone's phone books through AT commands: which storages it has, their
// slots and limits (AT+CPBR=?), reading every entry (AT+CPBR) in UCS-2 where
// the phone offers it (AT+CSCS), and writing one slot (AT+CPBW).
#pragma once

#include <string>
#include <vector>

#include "modem/at_channel.h"

constexpr int NUMBER_TYPE_INTERNATIONAL = 145;
constexpr int NUMBER_TYPE_UNKNOWN = 129;

struct Contact {
    std::string storage;  // "ME", "SM", ...; empty for one read from a file without it
    unsigned long index = 0;  // the slot; 0 when not known
    std::string name;    // UTF-8
    std::string number;  // "+4930123456": the leading + from an international type
};

struct PhoneBookLimits {
    unsigned long first = 0, last = 0;  // the slots
    unsigned long numberLength = 0;      // digits, the + not counted
    unsigned long nameLength = 0;        // characters
};

struct PhoneBookStorage {
    std::string name;
    PhoneBookLimits limits;
    std::vector<Contact> contacts;  // in slot order
};

class PhoneBook {
public:
    // Chooses UCS-2 when the phone offers it (and remembers the set to go back to).
    explicit PhoneBook(AtChannel& at);
    ~PhoneBook();
    PhoneBook(const PhoneBook&) = delete;
    PhoneBook& operator=(const PhoneBook&) = delete;

    // The storages the phone offers (AT+CPBS=?).
    std::vector<std::string> storages();
    // Selects a storage, reads its limits and every entry in it.
    PhoneBookStorage read(const std::string& storage);
    // Writes `contact` into slot `contact.index` of `contact.storage`. The
    // contact must fit (Misfit says so).
    void write(const Contact& contact);
    // Why a contact does not fit the limits, or empty when it does.
    static std::string Misfit(const Contact& contact, const PhoneBookLimits& limits, bool ucs2);
    bool ucs2() const { return ucs2_; }

private:
    std::string encodeName(const std::string& name) const;
    std::string decodeName(const std::string& text) const;

    AtChannel& at_;
    bool ucs2_ = false;
    std::string originalSet_;
};

// A number as the phone book writes it, and its type: "+49..." -> "49...", 145.
std::pair<std::string, int> Contact_PhoneNumber(const std::string& number);
