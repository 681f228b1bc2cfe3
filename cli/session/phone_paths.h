// Paths on the phone as the user types them: absolute ("/a/mobile/audio") or
// relative to a current folder ("audio", "../picture"), with "." and ".."
// taken out. A closing '/' is kept: it says "into this folder".
#pragma once

#include <string>

// `typed` made absolute against `folder` (itself absolute).
std::string PhonePath_Resolve(const std::string& folder, const std::string& typed);
// The file or folder `typed` names, made absolute against `folder`: a closing
// '/' (as completion puts after a folder's name) names the folder itself, and
// the phone knows entries by names without one.
std::string PhonePath_Entry(const std::string& folder, const std::string& typed);
// Without its closing '/' (the root "/" stays).
std::string PhonePath_WithoutClosingSlash(std::string path);
// `folder` + '/' + `name`, with one '/' between them.
std::string PhonePath_Join(const std::string& folder, const std::string& name);
// "/a" or "/a/": a volume.
bool PhonePath_IsVolume(const std::string& path);
