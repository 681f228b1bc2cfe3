// The messages in files: JSON (every field, undecodable PDUs kept as they
// are), CSV (one row a message) and mbox (one mail a message, for a mail
// reader's archive).
#pragma once

#include <string>
#include <vector>

#include "modem/message_list.h"

enum class MessageFormat { Json, Csv, Mbox };

bool MessageFormat_Parse(const std::string& name, MessageFormat& format);
MessageFormat MessageFormat_OfFile(const std::string& path);
std::string Messages_Write(const std::vector<Message>& messages, MessageFormat format);
