// The FUSE operations table: each operation handed to the mounted phone.
#include "mount/fuse_glue.h"

#include <cerrno>
#include <cstring>

#include "mount/mounted_phone.h"

namespace {

// Attributes the kernel may keep this long before asking again; the mount
// answers from its own listings meanwhile, so this only saves calls.
constexpr double KERNEL_CACHE_SECONDS = 1.0;

MountedPhone& Phone() { return *static_cast<MountedPhone*>(fuse_get_context()->private_data); }

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
    // Remove a file at once, even while open, rather than renaming it to a
    // hidden name: a rename here is a copy.
    config->hard_remove = 1;
    config->entry_timeout = KERNEL_CACHE_SECONDS;
    config->attr_timeout = KERNEL_CACHE_SECONDS;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* out, struct fuse_file_info*) { return Phone().getattr(path, out); }

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags flags) {
    // With readdirplus the attributes go along, and the kernel asks no
    // lookup for each entry.
    const auto fillFlags = (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0);
    return Phone().readdir(path, [&](const std::string& name, const struct stat& st) {
        fill(buffer, name.c_str(), &st, 0, fillFlags);
    });
}

int Open(const char* path, struct fuse_file_info* info) {
    uint64_t handle = 0;
    const int error = Phone().open(path, info->flags, &handle);
    if (error == 0) info->fh = handle;
    return error;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* info) {
    uint64_t handle = 0;
    const int error = Phone().create(path, mode, info->flags, &handle);
    if (error == 0) info->fh = handle;
    return error;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    return Phone().read(info->fh, buffer, size, static_cast<uint64_t>(offset));
}

int Write(const char*, const char* data, size_t size, off_t offset, struct fuse_file_info* info) {
    return Phone().write(info->fh, data, size, static_cast<uint64_t>(offset));
}

int Release(const char*, struct fuse_file_info* info) { return Phone().release(info->fh); }

int Truncate(const char* path, off_t size, struct fuse_file_info*) {
    if (size < 0) return -EINVAL;
    return Phone().truncate(path, static_cast<uint64_t>(size));
}

int Unlink(const char* path) { return Phone().unlink(path); }
int MakeDir(const char* path, mode_t) { return Phone().mkdir(path); }
int RemoveDir(const char* path) { return Phone().rmdir(path); }
int Rename(const char* from, const char* to, unsigned int flags) { return Phone().rename(from, to, flags); }
int StatFs(const char* path, struct statvfs* out) { return Phone().statfs(path, out); }

// The phone keeps no modes, owners or times: changing them is accepted and
// changes nothing (so that cp -a and rsync -a go through).
int Accepted(const char* path) {
    struct stat st;
    return Phone().getattr(path, &st);
}
int ChangeMode(const char* path, mode_t, struct fuse_file_info*) { return Accepted(path); }
int ChangeOwner(const char* path, uid_t, gid_t, struct fuse_file_info*) { return Accepted(path); }
int ChangeTimes(const char* path, const struct timespec*, struct fuse_file_info*) { return Accepted(path); }
int Flush(const char*, struct fuse_file_info*) { return 0; }
int Sync(const char*, int, struct fuse_file_info*) { return 0; }

int GetXattr(const char* path, const char* name, char* value, size_t size) {
    std::string text;
    const int length = Phone().getxattr(path, name, &text);
    if (length < 0 || size == 0) return length;
    if (size < text.size()) return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return length;
}

int ListXattr(const char* path, char* list, size_t size) {
    std::string names;
    for (const auto& name : Phone().listxattr(path)) names += name + '\0';
    if (size == 0) return static_cast<int>(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(list, names.data(), names.size());
    return static_cast<int>(names.size());
}

int SetXattr(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }
int RemoveXattr(const char*, const char*) { return -ENOTSUP; }

void Destroy(void* phone) { static_cast<MountedPhone*>(phone)->shutdown(); }

}  // namespace

struct fuse_operations MountOperations() {
    struct fuse_operations operations {};
    operations.init = Init;
    operations.destroy = Destroy;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.release = Release;
    operations.truncate = Truncate;
    operations.unlink = Unlink;
    operations.mkdir = MakeDir;
    operations.rmdir = RemoveDir;
    operations.rename = Rename;
    operations.statfs = StatFs;
    operations.chmod = ChangeMode;
    operations.chown = ChangeOwner;
    operations.utimens = ChangeTimes;
    operations.flush = Flush;
    operations.fsync = Sync;
    operations.getxattr = GetXattr;
    operations.listxattr = ListXattr;
    operations.setxattr = SetXattr;
    operations.removexattr = RemoveXattr;
    return operations;
}
