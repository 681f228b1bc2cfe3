/*
 * Normalizes phone paths by splitting them on '/', dropping empty and "." segments, letting ".."
 * remove the segment before it, and joining the rest back under a leading '/'. Resolve does this
 * against a current folder and puts back a closing '/' when the typed text named the folder
 * itself. The other functions strip that slash, join a folder and a name, or test for a volume.
 */
#include "session/phone_paths.h"

#include <vector>

namespace {

std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // The <= lets a path that ends in '/' yield a final empty segment, which is then dropped; ""
    // yields one empty segment.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." at the top stays at the root, so "/.." gives no segments.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

}  // namespace

std::string PhonePath_Resolve(const std::string& folder, const std::string& typed) {
    const bool absolute = !typed.empty() && typed.front() == '/';
    const std::string whole = absolute ? typed : folder + "/" + typed;
    std::string path;
    for (const auto& segment : Segments(whole)) path += "/" + segment;
    // When every segment cancels out, as in "/a/..", the result is the root "/".
    if (path.empty()) return "/";
    // "into this folder": a closing '/', or a last segment of "." or "..".
    const bool closing = !typed.empty() && (typed.back() == '/' || typed == "." || typed == ".." ||
                                            typed.ends_with("/.") || typed.ends_with("/.."));
    // From folder "/a/mobile", typing ".." gives "/a/" and typing "audio/" gives
    // "/a/mobile/audio/".
    return closing ? path + "/" : path;
}

std::string PhonePath_Entry(const std::string& folder, const std::string& typed) {
    return PhonePath_WithoutClosingSlash(PhonePath_Resolve(folder, typed));
}

std::string PhonePath_WithoutClosingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string PhonePath_Join(const std::string& folder, const std::string& name) {
    return PhonePath_WithoutClosingSlash(folder) == "/" ? "/" + name
                                                         : PhonePath_WithoutClosingSlash(folder) + "/" + name;
}

bool PhonePath_IsVolume(const std::string& path) {
    const std::string bare = PhonePath_WithoutClosingSlash(path);
    // Exactly one character after the root: "/a" and "/a/" are volumes, while "/" and "/ab" are
    // not.
    return bare.size() == 2 && bare[0] == '/' && bare[1] != '/';
}
