"""The faults the tool model test found (and those of issue 19 it stands
for), each a named case: the shrunk steps replayed on the same machine, with
the same checks after every step. A case fails with the step that broke a rule.

    CORVANE_TOOL=build-linux/cli/corvane python3 regressions_test.py [NAME...]"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402
from tool import Fault, NO_FAULT  # noqa: E402
import tool_model_test  # noqa: E402
from tool_model_test import ToolModel, make_template  # noqa: E402


class Drawn:
    """Stands for Hypothesis' data(): each draw gives the next value."""

    def __init__(self, *values):
        self.values = list(values)

    def draw(self, strategy, label=None):
        return self.values.pop(0)


def put_over_a_file_then_phone_full(m):
    """A put that does not fit kept the file it was to replace? (it was deleted first)"""
    m.write_local(b"target.bin", 5000, b"src")
    m.put_replacing(Drawn(b"src/target.bin", b"a/m/target.bin"), b"a/m", NO_FAULT)
    m.fill_phone(3000)
    m.write_local(b"target.bin", 65536, b"src")
    m.put_replacing(Drawn(b"src/target.bin", b"a/m/target.bin"), b"a/m", NO_FAULT)


def put_over_a_file_interrupted(m):
    m.write_local(b"x", 5000, b"src")
    m.put_files(Drawn([b"src/x"]), b"c/m", NO_FAULT)
    m.write_local(b"x", 300000, b"src")
    for kind in ("sigint", "sigterm", "unplug"):
        m.put_files(Drawn([b"src/x"]), b"c/m", Fault(kind, when_written=b"c/m/x", slow=5))


def two_sources_one_name(m):
    m.write_local(b"x.txt", 100, b"src")
    m.write_local(b"x.txt", 10, b"src2")
    m.put_same_name_twice(Drawn(b"x.txt"), NO_FAULT)


def two_phone_files_one_local_name(m):
    m.write_local(b"x.txt", 100, b"src")
    m.put_files(Drawn([b"src/x.txt"]), b"c/m", NO_FAULT)
    m.put_files(Drawn([b"src/x.txt"]), b"a/m", NO_FAULT)
    m.get_files(Drawn([b"c/m/x.txt", b"a/m/x.txt"]), NO_FAULT)


def put_cut_by_an_unplug(m):
    m.write_local(b"big", 300000, b"src")  # long enough at 5 ms a reply for the unplug to land
    # Checked whether or not the unplug lands before the put ends (it does not
    # always, see the report of issue 19): the rules hold either way.
    m.put_files(Drawn([b"src/big"]), b"c/m", Fault("unplug", when_written=b"c/m/big", slow=5))


def get_with_the_phone_gone(m):
    for i in range(8):
        m.write_local(b"f%d" % i, 1025, b"src")
    m.put_pattern(NO_FAULT)
    m.get_tree(Fault("gone"), True)
    m.get_tree(Fault("unplug", when_written=b"../local/dst/r10", slow=5), True)


def backup_of_names_json_cannot_hold(m):
    m.write_local(b"\xff\xfe not utf-8", 10, b"src")
    m.write_local(b"co:lon", 11, b"src")
    m.write_local(b"back\\slash", 12, b"src")
    m.put_pattern(NO_FAULT)
    m.backup(NO_FAULT)
    m.rm(Drawn(b"c/m/\xff\xfe not utf-8"), NO_FAULT)
    m.restore(NO_FAULT)


def backup_of_a_volume_the_phone_lacks(m):
    run = m.tool.run([b"backup", os.path.join(m.scratch, b"nothing"), b"--volumes", b"x"])
    assert run.status != 0, f"{run.text()}\n  a backup of no such volume exited 0"


def long_names(m):
    for n in (250, 254, 255):
        m.write_local(b"L" * n, 1024, b"src")
    m.put_pattern(NO_FAULT)
    m.get_files(Drawn([b"c/m/" + b"L" * 250]), NO_FAULT)
    m.backup(NO_FAULT)


def manage_commands_say_why(m):
    """mkdir of an existing folder exited 0; rm, mkdir, rmdir said only "File_Delete failed"."""
    m.mkdir(b"x", NO_FAULT)
    m.mkdir(b"x", NO_FAULT)
    m.write_local(b"x", 10, b"src")
    m.put_files(Drawn([b"src/x"]), b"c/m", NO_FAULT)
    m.rm(Drawn(b"c/m/x"), NO_FAULT)
    m.rm(Drawn(b"c/m/x"), NO_FAULT)
    m.put_recursive(NO_FAULT)
    m.rmdir(Drawn(b"c/m/t2"), NO_FAULT)


def seem_restore_of_a_record_that_grew(m):
    """A seem write past a record's end grows it; restoring the older, shorter
    record cannot shorten it: the restore must fail and say why, the saved
    bytes back at the record's start."""
    m.seem_backup(NO_FAULT)
    m.seem_write(Drawn(b"0032_0001.seem"), 20, b"\x01", NO_FAULT)  # 16 bytes long
    m.seem_restore(NO_FAULT)


def get_tree_whose_one_file_fails(m):
    """A tree of one file and empty folders, the file too big for the local
    disk: the folders after it were never made (the run stopped at the file)."""
    m.mkdir(b"one", NO_FAULT)
    m.mkdir(b"two", NO_FAULT)
    m.write_local(b"a", 5000, b"src")  # before the folders in the listing
    m.put_files(Drawn([b"src/a"]), b"c/m", NO_FAULT)
    m.get_tree(Fault("diskfull", 1024), False)


def put_of_a_local_name_that_spells_a_slash(m):
    """Windows: the local name "a%2Fb" was decoded into "a/b", and put made a
    folder "a" on the phone; "%2E%2E" into "..". (Under Wine only.)"""
    m.write_local(b"a%2Fb", 10, b"src")
    m.write_local(b"%2E%2E", 11, b"src")
    m.write_local(b"co%3Alon", 12, b"src")
    m.put_files(Drawn([b"src/%2E%2E", b"src/a%2Fb", b"src/co%3Alon"]), b"c/m", NO_FAULT)
    m.get_tree(NO_FAULT, True)


def links_in_local_trees(m):
    """Links inside the local folders and out of them, to files, folders and
    nothing: put -r leaves each out and fails; a link named, or matched by a
    pattern, is followed under its own name; get never writes through a link
    in its destination folder; nothing a link points at outside changes."""
    m.write_local(b"plain.txt", 1025, b"src")
    m.write_local(b"x", 10, b"src2")
    for name, to in ((b"to-file", "file"), (b"to-folder", "folder"), (b"out-file", "outside-file"),
                     (b"out-folder", "outside-folder"), (b"dangling", "nothing")):
        m.link_local(name, b"src", to, Drawn(b"src/plain.txt"))
    m.put_recursive(NO_FAULT)
    m.put_pattern(NO_FAULT)
    for name in (b"to-file", b"out-file", b"out-folder", b"dangling"):
        m.put_link(Drawn(b"src/" + name), NO_FAULT)
    m.link_local(b"plain.txt", b"dst", "outside-file", Drawn())
    m.get_files(Drawn([b"c/m/plain.txt", b"c/m/to-file"]), NO_FAULT)
    m.link_local(b"out-file", b"dst", "outside-folder", Drawn())
    m.get_files(Drawn([b"c/m/out-file"]), NO_FAULT)
    m.get_tree(NO_FAULT, True)


def pattern_that_matches_nothing(m):
    """`put 'src/*'` where every name begins with a dot: nothing matches, and
    the put fails saying so."""
    m.write_local(b"..dots", 10, b"src")
    m.put_pattern(NO_FAULT)


def through_the_mount(m):
    """Copies in and out and renames through `corvane mount`, with names the
    phone holds and names it refuses (too long a path, a backslash)."""
    if not tool_model_test.MOUNT:
        print("        (no FUSE here: the mount's case is skipped)")
        return
    m.write_local(b"plain.txt", 1025, b"src")
    for name in (b"new\nline", b"\xff\xfe not utf-8", b"L" * 254, b"L" * 255, b"back\\slash"):
        m.through_the_mount(Drawn(b"src/plain.txt"), "copy in", name)
    m.through_the_mount(Drawn(b"c/m/new\nline"), "copy out", b"")
    m.through_the_mount(Drawn(b"c/m/\xff\xfe not utf-8"), "rename", b"co:lon")
    m.through_the_mount(Drawn(b"c/m/new\nline"), "rename", b"L" * 254)


# The cases of the Windows tool's own faults, run under Wine.
WINDOWS_CASES = [put_of_a_local_name_that_spells_a_slash]

CASES = [manage_commands_say_why, get_tree_whose_one_file_fails, seem_restore_of_a_record_that_grew, put_over_a_file_then_phone_full, put_over_a_file_interrupted, two_sources_one_name,
         two_phone_files_one_local_name, put_cut_by_an_unplug, get_with_the_phone_gone,
         backup_of_names_json_cannot_hold, backup_of_a_volume_the_phone_lacks, long_names, links_in_local_trees,
         pattern_that_matches_nothing, through_the_mount]


def main(names):
    template = make_template()
    failed = []
    cases = WINDOWS_CASES if hostile.WINDOWS else CASES
    for case in cases:
        if names and case.__name__ not in names:
            continue
        started = time.monotonic()
        machine = ToolModel()
        try:
            machine.start()
            case(machine)
            print(f"ok      {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        except AssertionError as failure:
            failed.append(case.__name__)
            print(f"FAILED  {case.__name__}\n{failure}", flush=True)
        finally:
            machine.teardown()
    import shutil
    shutil.rmtree(template, ignore_errors=True)
    print(f"regressions: {len(cases) - len(failed) if not names else len(names) - len(failed)} passed, "
          f"{len(failed)} failed {failed if failed else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
