// What the mount knows of the phone's folders: for each folder listed, its
// entries with their sizes and attributes. A search of a folder finds every
// path below it, so one search fills the folder and every folder under it;
// the mount then answers them without the phone until the listing is older
// than its expiry (then it searches again, so that changes made by the phone
// itself show), keeping them up to date with its own changes meanwhile; it
// forgets everything when the phone goes away. Times are seconds on any clock
// that only moves forward.
//
// Paths are the phone's full paths without a closing '/': "/a", "/a/mobile".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "remote_files.h"

struct PhoneNode {
    bool directory = false;
    uint32_t size = 0;
    uint16_t attributes = 0;
};

class DirectoryCache {
public:
    using Children = std::map<std::string, PhoneNode>;  // by name

    // A search of every path below `folder`: `folder` and every folder found
    // below it become listed, with exactly the entries found (earlier
    // knowledge of them is replaced). Entries outside the folder are ignored.
    // `now`: the time of the search.
    void fillSubtree(const std::string& folder, const std::vector<RemoteEntry>& found, double now = 0);
    bool isListed(const std::string& folder) const;
    // Listed, by a search less than `longest` seconds before `now`.
    bool isFresh(const std::string& folder, double now, double longest) const;
    // The folder's entries, when it is listed.
    const Children* children(const std::string& folder) const;
    // An entry of a listed folder; none when its folder is not listed or it
    // is not there (isListed tells the two apart).
    std::optional<PhoneNode> find(const std::string& path) const;
    // Records a new or changed entry in its listed folder (nothing when the
    // folder is not listed). A new folder is listed, empty.
    void put(const std::string& path, const PhoneNode& node);
    // Forgets an entry, and for a folder everything below it.
    void remove(const std::string& path);
    // Forgets the listing of a folder (and of those below it): it is listed
    // again when next needed.
    void forget(const std::string& folder);
    void clear();
    // The bytes of the files below `folder` when it is listed (a search of a
    // folder lists all below it, so the sum is complete); none otherwise.
    std::optional<uint64_t> bytesBelow(const std::string& folder) const;

private:
    void forgetBelow(const std::string& folder);

    std::map<std::string, Children> folders_;
    std::map<std::string, double> listedAt_;  // the folders searched, and when
};

// "/a/mobile/" -> "/a/mobile": folders may be listed with a closing '/'.
std::string Path_WithoutClosingSlash(std::string path);
// "/a/mobile/x" -> "/a/mobile"; "/a" -> "/".
std::string Path_Parent(const std::string& path);
// "/a/mobile/x" -> "x".
std::string Path_Name(const std::string& path);
// True when `path` lies below `folder` ("/a/b" below "/a", not "/ab").
bool Path_IsBelow(const std::string& path, const std::string& folder);
