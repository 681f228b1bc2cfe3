"""The two sides as they are on the disk: a folder read into a map of
relative paths (bytes) to a file's bytes or DIR, the form the model keeps."""

import os

DIR = "<dir>"


def scan(root: bytes, skip=()) -> dict:
    """Every file and folder below `root`, by its path relative to it.
    Links are kept as ("link", target) and never followed."""
    tree = {}
    if not os.path.isdir(root):
        return tree
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        base = b"" if rel == b"." else rel + b"/"
        if not base:
            dirs[:] = [d for d in dirs if d not in skip]
            files = [f for f in files if f not in skip]
        for d in dirs:
            path = os.path.join(folder, d)
            tree[base + d] = ("link", os.readlink(path)) if os.path.islink(path) else DIR
        for f in files:
            path = os.path.join(folder, f)
            if os.path.islink(path):
                tree[base + f] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as stream:
                    tree[base + f] = stream.read()
    return tree


def write_tree(root: bytes, tree: dict):
    for key in sorted(tree):
        path = os.path.join(root, key)
        value = tree[key]
        if value == DIR:
            os.makedirs(path, exist_ok=True)
        elif isinstance(value, tuple):
            os.symlink(value[1], path)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as stream:
                stream.write(value)


def describe(value) -> str:
    if value is None:
        return "absent"
    if value == DIR:
        return "a folder"
    if isinstance(value, tuple):
        return f"a link to {value[1]!r}"
    head = value[:12]
    return f"{len(value)} bytes {head!r}{'...' if len(value) > 12 else ''}"


def parents(key: bytes):
    """The folders on the way to `key`: b"c/m/x/y" -> [b"c", b"c/m", b"c/m/x"]."""
    parts = key.split(b"/")
    return [b"/".join(parts[:i]) for i in range(1, len(parts))]
