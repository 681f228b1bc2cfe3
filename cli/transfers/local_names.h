// Phone names as local file names. A Windows disk cannot hold every name a
// phone can: the device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with
// or without an extension, in any case), the characters < > : " / \ | ? *
// and those below 0x20, a closing dot or space. On Windows such a name is
// saved under a reversible encoding: each such character (and '%' itself,
// so that the encoding can be undone) becomes %XX, its byte in hexadecimal,
// and a device name gets its last letter so encoded ("CON" -> "CO%4E",
// "nul.txt" -> "nu%6C.txt"). put and restore turn an encoded name back into
// the phone's. Elsewhere (POSIX) names are kept as they are: only '/' cannot
// be in a name, and the phone cannot send one.
#pragma once

#include <string>

enum class LocalNameRules { Posix, Windows };

// The rules of the disk the tool runs on.
LocalNameRules LocalName_Rules();
// The local name of a phone name (one part of a path, no '/').
std::string LocalName_FromPhone(const std::string& phoneName, LocalNameRules rules = LocalName_Rules());
// The phone name a local name stands for: LocalName_FromPhone undone. A '%'
// not followed by two hexadecimal digits stays as it is, and so does one that
// spells a character no phone name holds ('/' or NUL: "a%2Fb" is no folder
// "a" on the phone), and a name that would come back as "." or "..".
std::string LocalName_ToPhone(const std::string& localName, LocalNameRules rules = LocalName_Rules());
