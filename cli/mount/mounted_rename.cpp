// Renaming. The protocol has no rename: a file is copied to its new name, the
// copy is read back and compared, and only then is the old name deleted, so
// that a failure at any step (the phone gone, the volume full) leaves the
// file where it was. A file the rename replaces is read first and kept until
// the copy has verified; a copy that fails puts it back (at once, or when the
// phone is back), so a failed rename leaves both names as they were.
// A folder that holds nothing is made anew and the old one removed; one that
// holds anything is refused with EXDEV, the answer of a rename across file
// systems, on which mv copies the tree itself (through the mount, file by
// file) and then removes the old one.
#include <linux/fs.h>

#include <cerrno>
#include <vector>

#include "mount/mounted_phone.h"

namespace {

// Copies move in stretches this long: each one costs a switch of the phone's
// open file (close, open, position) on each side.
constexpr uint32_t COPY_BLOCK = 256 * 1024;

// FNV-1a, 64 bits: enough to tell a copy that went wrong from a good one.
constexpr uint64_t HASH_START = 0xcbf29ce484222325ull;
uint64_t Hash(uint64_t hash, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

}  // namespace

// Copies `from` (described by `node`) to the new file `to`, and checks the
// copy's size in a listing and its bytes against the original's.
int MountedPhone::copyOnPhone(const std::string& from, const std::string& to, const PhoneNode& node) {
    std::vector<uint8_t> block(std::min(node.size, COPY_BLOCK));
    uint64_t sourceHash = HASH_START;
    if (int error = openOnPhone(to, node.attributes)) return error;
    for (uint32_t done = 0; done < node.size;) {
        const uint32_t size = std::min(node.size - done, COPY_BLOCK);
        if (int error = openOnPhone(from, node.attributes)) return error;
        if (int error = seekOnPhone(done)) return error;
        if (int error = readOnPhone(block.data(), size)) return error;
        sourceHash = Hash(sourceHash, block.data(), size);
        if (int error = openOnPhone(to, node.attributes)) return error;
        if (int error = seekOnPhone(done)) return error;
        if (int error = writeOnPhone(block.data(), size, to)) return error;
        done += size;
        if (int error = yieldBetweenBlocks()) return error;
    }
    if (int error = closeOnPhone()) return error;

    std::optional<uint32_t> copied;
    if (int error = fileSizeOnPhone(to, &copied)) return error;
    if (copied != node.size) return -EIO;
    uint64_t copyHash = HASH_START;
    for (uint32_t done = 0; done < node.size;) {
        const uint32_t size = std::min(node.size - done, COPY_BLOCK);
        if (int error = readBlockOnPhone(to, node.attributes, done, block.data(), size)) return error;
        copyHash = Hash(copyHash, block.data(), size);
        done += size;
        if (int error = yieldBetweenBlocks()) return error;
    }
    if (int error = closeOnPhone()) return error;
    return copyHash == sourceHash ? 0 : -EIO;
}

// Lets waiting operations go; EIO when the phone went (or went and came
// back) meanwhile, which ends the copy.
int MountedPhone::yieldBetweenBlocks() {
    const uint64_t epoch = seenEpoch_;
    yieldTurn();
    return seenEpoch_ == epoch && epoch_.load() == epoch ? 0 : -EIO;
}

int MountedPhone::readBlockOnPhone(const std::string& path, uint16_t attributes, uint32_t offset, uint8_t* buffer,
                                   uint32_t size) {
    if (int error = openOnPhone(path, attributes)) return error;
    if (int error = seekOnPhone(offset)) return error;
    return readOnPhone(buffer, size);
}

int MountedPhone::readWholeOnPhone(const std::string& path, const PhoneNode& node, std::vector<uint8_t>* bytes) {
    bytes->resize(node.size);
    for (uint32_t done = 0; done < node.size;) {
        const uint32_t size = std::min(node.size - done, COPY_BLOCK);
        if (int error = readBlockOnPhone(path, node.attributes, done, bytes->data() + done, size)) return error;
        done += size;
        if (int error = yieldBetweenBlocks()) return error;
    }
    return closeOnPhone();
}

// The size of the file `path` as a search of its name shows it; none when no
// file of that name is there.
int MountedPhone::fileSizeOnPhone(const std::string& path, std::optional<uint32_t>* size) {
    size->reset();
    std::vector<RemoteEntry> found;
    if (int error = search(path + "*", &found)) return error;
    for (const auto& entry : found)
        if (Path_WithoutClosingSlash(entry.name) == path && !entry.isDirectory()) *size = entry.size;
    return 0;
}

// Writes a replaced file back under its name, in place of whatever a failed
// copy left there; false when that could not be done (tried again when the
// phone comes back). The phone's create opens a file that is there without
// cutting it, so the name must be free first.
bool MountedPhone::putBack(const std::string& path, const ReplacedFile& file) {
    if (!connected_) return false;
    (void)deleteOnPhone(path);  // fails when nothing is there, which is as good
    std::optional<uint32_t> there;
    if (fileSizeOnPhone(path, &there) != 0 || there) return false;
    const auto size = static_cast<uint32_t>(file.bytes.size());
    if (openOnPhone(path, file.node.attributes) != 0 || writeOnPhone(file.bytes.data(), size, path) != 0 ||
        closeOnPhone() != 0)
        return false;
    return fileSizeOnPhone(path, &there) == 0 && there == size;
}

// A replaced file that could not be put back yet: kept in memory and on the
// local disk until the phone is back.
void MountedPhone::keepForPutBack(const std::string& path, ReplacedFile file) {
    store_.save({path, file.node.attributes, file.bytes});
    toPutBack_[path] = std::move(file);
}

// Files an earlier mount kept and could not put back (it crashed, or was
// forced off before the phone came back): put back by the first operation,
// when the phone is there, as after a replug.
void MountedPhone::loadKeptFiles() {
    for (auto& stored : store_.load(PHONE_PATH_MAX)) {
        if (!isVolume(volumeOf(stored.path)) || stored.bytes.size() > UINT32_MAX) continue;
        ReplacedFile file;
        file.node = {false, static_cast<uint32_t>(stored.bytes.size()), stored.attributes};
        file.bytes = std::move(stored.bytes);
        toPutBack_[stored.path] = std::move(file);
    }
    if (!toPutBack_.empty()) seenEpoch_ = epoch_.load() + 1;  // the first operation tidies up
}

int MountedPhone::renameFile(const std::string& from, const PhoneNode& node, const std::string& to) {
    // Room for the copy first, before anything is changed.
    const auto free = freeSpace(volumeOf(to));
    if (!free) return -EIO;
    PhoneNode replaced;
    const bool replacing = cache_.find(to).has_value();
    if (replacing) replaced = *cache_.find(to);
    const uint64_t room = uint64_t{*free} + (replacing && volumeOf(to) == volumeOf(from) ? replaced.size : 0);
    if (room < node.size) return -ENOSPC;

    ReplacedFile kept;
    if (replacing) {
        kept.node = replaced;
        if (int error = readWholeOnPhone(to, replaced, &kept.bytes)) return error;
        if (int error = deleteOnPhone(to)) return error;
        cache_.remove(to);
        if (const auto open = openFiles_.find(to); open != openFiles_.end()) {
            open->second->removed = true;
            openFiles_.erase(open);
        }
    }
    if (int error = copyOnPhone(from, to, node)) {
        // The original stays; the partial copy goes now, or once the phone is
        // back, and so does a file it replaced come back.
        if (replacing) {
            if (!putBack(to, kept)) keepForPutBack(to, std::move(kept));
        } else if (!connected_ || deleteOnPhone(to) != 0) {
            leftToRemove_.insert(to);
        }
        cache_.forget(Path_Parent(to));
        return error;
    }
    cache_.put(to, node);
    // Both names hold the file now; if the old one cannot be deleted, the
    // caller is told, and nothing is lost.
    if (int error = deleteOnPhone(from)) return error;
    cache_.remove(from);
    if (const auto open = openFiles_.find(from); open != openFiles_.end()) {
        auto file = open->second;
        openFiles_.erase(open);
        file->path = to;
        openFiles_[to] = file;
    }
    return 0;
}

int MountedPhone::rename(const std::string& from, const std::string& to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (from == "/" || isVolume(from) || to == "/" || isVolume(to)) return -EBUSY;
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(from, &node)) return error;
    if (from == to) return 0;
    if (Path_IsBelow(to, from)) return -EINVAL;
    PhoneNode target;
    int error = checkNewName(to);
    const bool exists = error == -EEXIST;
    if (error && !exists) return error;
    if (exists) {
        if (flags & RENAME_NOREPLACE) return -EEXIST;
        if (int error = lookup(to, &target)) return error;
        if (node.directory && !target.directory) return -ENOTDIR;
        if (!node.directory && target.directory) return -EISDIR;
    }
    if (!node.directory) return renameFile(from, node, to);

    if (int error = ensureListed(from)) return error;
    if (!cache_.children(from)->empty()) return -EXDEV;
    if (exists) {
        if (int error = ensureListed(to)) return error;
        if (!cache_.children(to)->empty()) return -ENOTEMPTY;
    }
    if (volumeOf(from) != volumeOf(to)) return -EXDEV;
    // Two empty folders: the new one is made (or is there), the old one goes.
    if (!exists) {
        if (int error = makeFolder(to, node.attributes)) return error;
    }
    count(PhoneCall::RemoveDir);
    if (library_.File_DeleteDir(from.c_str()) != 0) return phoneFailure();
    cache_.remove(from);
    return 0;
}
