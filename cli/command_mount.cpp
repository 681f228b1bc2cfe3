// mount [--virtual] [-f] [-o OPTIONS] MOUNTPOINT, umount [-z] [--force] MOUNTPOINT.
#include <memory>

#include "commands.h"
#include "mount/mount_run.h"

namespace {

// `mount` fills `mount` and `virtualPhone`; `lazy` and `force` are only read by umount.
struct MountCommandOptions {
    MountOptions mount;
    bool virtualPhone = false;
    bool lazy = false;
    bool force = false;
};

}  // namespace

void AddMountCommands(CLI::App& app, const GlobalOptions& global) {
    // One options object serves both commands, so each one's MOUNTPOINT lands in the same field.
    auto options = std::make_shared<MountCommandOptions>();
    CLI::App* mount = AddCommand(app, "mount", "Mount the phone's volumes as folders (FUSE); unmount with umount");
    mount->add_option("MOUNTPOINT", options->mount.mountpoint, "An empty folder")->required();
    mount->add_flag("--virtual", options->virtualPhone, "Use the virtual phone (libcorvane-virtual)");
    mount->add_flag("-f,--foreground", options->mount.foreground, "Stay in the foreground; Ctrl-C unmounts");
    // Values are split at commas, and allow_extra_args(false) keeps one -o from taking later
    // words; "-o ro,allow_other" gives two options.
    mount->add_option("-o", options->mount.fuseOptions, "FUSE mount options (ro, allow_other, ...)")
        ->delimiter(',')
        ->allow_extra_args(false);
    mount->callback([&global, options] {
        // Works on a copy so mount's --virtual does not change the shared global options; either
        // the global flag or this one selects the virtual phone.
        GlobalOptions chosen = global;
        chosen.virtualPhone = chosen.virtualPhone || options->virtualPhone;
        Mount_Run(chosen, options->mount);
    });

    CLI::App* umount = AddCommand(app, "umount", "Unmount a mounted phone");
    umount->add_option("MOUNTPOINT", options->mount.mountpoint, "Where it is mounted")->required();
    umount->add_flag("-z,--lazy", options->lazy, "Unmount once it is no longer in use");
    umount->add_flag("--force", options->force,
                     "Unmount even while files wait to be put back on the phone (they stay on the local disk)");
    // Unmounting captures no global options and opens no connection to the phone.
    umount->callback([options] { Mount_Unmount(options->mount.mountpoint, options->lazy, options->force); });
}
