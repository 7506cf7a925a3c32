#!/usr/bin/env python3
"""Keeps the renderer's rooms in order.

src/renderer is split into rooms, lowest first:

    gl -> images -> materials -> models -> backend -> frontend

A file of a room may include the headers of its own room, of the rooms below
it, of the renderer's public face (the headers at the top of src/renderer) and
of compression/; never a header of a room above it, so no include circle can
form across rooms. The public face includes no room at all, since the other
subsystems include it. A folder under src/renderer that is not a room (or
compression/) is reported too, so every new file finds its place in the order.

Usage: check-renderer-rooms.py [SRC_DIR]   (default: the tree's src/)
Prints one line per offending include and exits 1 when there is any.
"""

import os
import re
import sys

ROOMS = ["gl", "images", "materials", "models", "backend", "frontend"]
OUTSIDE_ROOMS = {"compression"}
SOURCE_SUFFIXES = (".h", ".cpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s+"renderer/(?:([A-Za-z0-9_]+)/)?([^"]+)"')


def room_rank(room):
    return ROOMS.index(room) if room in ROOMS else None


def check(src_dir):
    renderer = os.path.join(src_dir, "renderer")
    if not os.path.isdir(renderer):
        return ["%s: no renderer folder" % renderer]
    problems = []
    for entry in sorted(os.listdir(renderer)):
        path = os.path.join(renderer, entry)
        if os.path.isdir(path) and entry not in ROOMS and entry not in OUTSIDE_ROOMS:
            problems.append("%s: a folder that is not a renderer room (%s)" % (path, ", ".join(ROOMS)))
    for dirpath, dirnames, filenames in os.walk(renderer):
        dirnames.sort()
        rel = os.path.relpath(dirpath, renderer)
        room = None if rel == "." else rel.split(os.sep)[0]
        if room in OUTSIDE_ROOMS:
            continue
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) is None or m.group(1) in OUTSIDE_ROOMS:
                        continue
                    target = m.group(1)
                    header = "%s/%s" % (target, m.group(2))
                    if room is None:
                        problems.append("%s:%d: the public face includes the room header %s"
                                        % (path, number, header))
                    elif room_rank(target) is None:
                        problems.append("%s:%d: %s is in no renderer room" % (path, number, header))
                    elif room_rank(target) > room_rank(room):
                        problems.append("%s:%d: %s includes %s of the higher room %s"
                                        % (path, number, room, header, target))
    return problems


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: %s [SRC_DIR]\n" % argv[0])
        return 2
    src_dir = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src_dir = os.path.normpath(src_dir)
    problems = check(src_dir)
    for p in problems:
        print(p)
    if problems:
        print("renderer rooms: %d include(s) out of order (%s, lowest first)"
              % (len(problems), " -> ".join(ROOMS)))
        return 1
    print("renderer rooms: includes in order (%s)" % " -> ".join(ROOMS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
