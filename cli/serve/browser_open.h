// --open: the address in the user's default browser.
#pragma once

#include <string>

// Asks the system to open `address`; false (with a word on stderr) when it could not.
bool Browser_Open(const std::string& address);
