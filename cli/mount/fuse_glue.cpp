// The FUSE operations table: each operation handed to the mounted phone.
#include "mount/fuse_glue.h"

#include <cerrno>
#include <cstring>

#include "mount/mounted_phone.h"
#include "mount/operation_guard.h"

namespace {

MountedPhone& Phone() { return *static_cast<MountedPhone*>(fuse_get_context()->private_data); }

// FUSE hands no path for a file removed while open (and asks again with the
// path once it is known): an operation through its descriptor is answered
// from the handle, one without a handle with EIO.
constexpr int NO_PATH = -EIO;

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
    // Remove a file at once, even while open, rather than renaming it to a
    // hidden name: a rename here is a copy.
    config->hard_remove = 1;
    const MountSettings& settings = Phone().settings();
    config->entry_timeout = settings.entrySeconds;
    config->attr_timeout = settings.attributeSeconds;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* out, struct fuse_file_info* info) {
    return OperationGuard("getattr", path, [&] {
        if (info) return Phone().getattr(info->fh, out);
        return path ? Phone().getattr(path, out) : NO_PATH;
    });
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags flags) {
    // With readdirplus the attributes go along, and the kernel asks no
    // lookup for each entry.
    const auto fillFlags = (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0);
    return OperationGuard("readdir", path, [&] {
        if (!path) return NO_PATH;
        return Phone().readdir(path, [&](const std::string& name, const struct stat& st) {
            fill(buffer, name.c_str(), &st, 0, fillFlags);
        });
    });
}

int Open(const char* path, struct fuse_file_info* info) {
    return OperationGuard("open", path, [&] {
        if (!path) return NO_PATH;
        uint64_t handle = 0;
        const int error = Phone().open(path, info->flags, &handle);
        if (error == 0) info->fh = handle;
        return error;
    });
}

int Create(const char* path, mode_t mode, struct fuse_file_info* info) {
    return OperationGuard("create", path, [&] {
        if (!path) return NO_PATH;
        uint64_t handle = 0;
        const int error = Phone().create(path, mode, info->flags, &handle);
        if (error == 0) info->fh = handle;
        return error;
    });
}

int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    return OperationGuard("read", path,
                          [&] { return Phone().read(info->fh, buffer, size, static_cast<uint64_t>(offset)); });
}

int Write(const char* path, const char* data, size_t size, off_t offset, struct fuse_file_info* info) {
    return OperationGuard("write", path,
                          [&] { return Phone().write(info->fh, data, size, static_cast<uint64_t>(offset)); });
}

int Release(const char* path, struct fuse_file_info* info) {
    return OperationGuard("release", path, [&] { return Phone().release(info->fh); });
}

// Through a descriptor (ftruncate, or an open with O_TRUNC) the handle's
// access decides, not the file's mode: a file made 0444 and open for writing
// can be cut, as on any file system.
int Truncate(const char* path, off_t size, struct fuse_file_info* info) {
    return OperationGuard("truncate", path, [&] {
        if (size < 0) return -EINVAL;
        if (info) return Phone().truncate(info->fh, static_cast<uint64_t>(size));
        return path ? Phone().truncate(path, static_cast<uint64_t>(size)) : NO_PATH;
    });
}

int Unlink(const char* path) {
    return OperationGuard("unlink", path, [&] { return path ? Phone().unlink(path) : NO_PATH; });
}
int MakeDir(const char* path, mode_t) {
    return OperationGuard("mkdir", path, [&] { return path ? Phone().mkdir(path) : NO_PATH; });
}
int RemoveDir(const char* path) {
    return OperationGuard("rmdir", path, [&] { return path ? Phone().rmdir(path) : NO_PATH; });
}
int Rename(const char* from, const char* to, unsigned int flags) {
    return OperationGuard("rename", from, [&] { return from && to ? Phone().rename(from, to, flags) : NO_PATH; });
}
int StatFs(const char* path, struct statvfs* out) {
    return OperationGuard("statfs", path, [&] { return Phone().statfs(path ? path : "/", out); });
}

// The phone keeps no modes, owners or times: changing them is accepted and
// changes nothing (so that cp -a and rsync -a go through), for an entry that
// is there.
int Accepted(const char* name, const char* path, struct fuse_file_info* info) {
    return OperationGuard(name, path, [&] {
        struct stat st;
        if (info) return Phone().getattr(info->fh, &st);
        return path ? Phone().getattr(path, &st) : NO_PATH;
    });
}
int ChangeMode(const char* path, mode_t, struct fuse_file_info* info) { return Accepted("chmod", path, info); }
int ChangeOwner(const char* path, uid_t, gid_t, struct fuse_file_info* info) { return Accepted("chown", path, info); }
int ChangeTimes(const char* path, const struct timespec*, struct fuse_file_info* info) {
    return Accepted("utimens", path, info);
}
int Flush(const char*, struct fuse_file_info*) { return 0; }
int Sync(const char*, int, struct fuse_file_info*) { return 0; }

int GetXattr(const char* path, const char* name, char* value, size_t size) {
    return OperationGuard("getxattr", path, [&] {
        if (!path) return NO_PATH;
        std::string text;
        const int length = Phone().getxattr(path, name, &text);
        if (length < 0 || size == 0) return length;
        if (size < text.size()) return -ERANGE;
        std::memcpy(value, text.data(), text.size());
        return length;
    });
}

int ListXattr(const char* path, char* list, size_t size) {
    return OperationGuard("listxattr", path, [&] {
        if (!path) return NO_PATH;
        std::string names;
        for (const auto& name : Phone().listxattr(path)) names += name + '\0';
        if (size == 0) return static_cast<int>(names.size());
        if (size < names.size()) return -ERANGE;
        std::memcpy(list, names.data(), names.size());
        return static_cast<int>(names.size());
    });
}

int SetXattr(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }
int RemoveXattr(const char*, const char*) { return -ENOTSUP; }

void Destroy(void* phone) {
    OperationGuard("destroy", "/", [&] {
        static_cast<MountedPhone*>(phone)->shutdown();
        return 0;
    });
}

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
