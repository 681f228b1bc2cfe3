// The phone's text messages through AT commands in PDU mode: AT+CMGF=0, the
// message storages (AT+CPMS), every message of each (AT+CMGL=4), each PDU
// decoded, and the parts of a concatenated message joined into one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modem/at_channel.h"
#include "modem/sms_pdu.h"

// One stored PDU as the phone listed it.
struct StoredMessage {
    std::string storage;
    unsigned long index = 0;
    unsigned long status = 0;  // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
    std::string pdu;           // hexadecimal, as listed
    SmsDecoded decoded;
};

// A message as a person reads it: one PDU, or the parts of one joined.
struct Message {
    std::string storage;
    std::vector<unsigned long> indexes;  // the slots of its parts, in part order
    unsigned long status = 0;
    std::optional<SmsMessage> sms;       // the first part's fields, the joined text
    bool incomplete = false;             // a part of a concatenated message whose other parts are missing
    std::string error;                   // why the PDU could not be decoded (sms is empty then)
    std::string pdu;                     // the undecodable PDU, kept so nothing is lost
};

// "received unread", "received read", "unsent", "sent".
const char* MessageStatus_Text(unsigned long status);

// Reads every message of every storage the phone offers for reading.
std::vector<StoredMessage> Messages_Read(AtChannel& at);
// Parses an AT+CMGL reply (its lines after the command).
std::vector<StoredMessage> Messages_ParseList(const std::string& storage, const std::vector<std::string>& lines);
// Joins the parts of concatenated messages; the others pass as they are.
std::vector<Message> Messages_Join(const std::vector<StoredMessage>& stored);
