// Files whose bytes only the mount holds (a rename replaced them and its copy
// failed while the phone was away), kept on the local disk as well until they
// are put back on the phone: a crash of the mount, or an unmount forced
// before the phone came back, loses nothing, and the next mount puts them
// back.
//
// One file each in $XDG_STATE_HOME/corvane/put-back/ (~/.local/state when
// unset), named by a hash of the phone path: a first line
// "corvane-put-back 1", a line with the phone path, a line with the
// attribute word (decimal), then the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StoredFile {
    std::string path;
    uint16_t attributes = 0;
    std::vector<uint8_t> bytes;
};

class PutBackStore {
public:
    // `folder`: where the files go; empty: the default above.
    explicit PutBackStore(std::string folder = {});
    // False when the file could not be written whole (the caller keeps the
    // bytes in memory anyway).
    bool save(const StoredFile& file) const;
    void remove(const std::string& path) const;
    // Every file kept, for paths no longer than `longestPath` and starting
    // with '/'; anything else in the folder (or any file not in the form
    // above) is left alone and not loaded.
    std::vector<StoredFile> load(size_t longestPath) const;
    const std::string& folder() const { return folder_; }

private:
    std::string fileFor(const std::string& path) const;
    std::string folder_;
};
