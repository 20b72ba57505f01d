#!/usr/bin/python3
"""Dependencies run one way: lists, for each product folder, the folders its
includes name, and fails on an include of a folder it may not use, or on a
Qt header outside ui/qt/.

    check_layers.py SOURCE_DIR

The order: platform, settings, net, ftp, release, app, cli and ui, programs;
https (release sources over HTTPS and local folders) beside ftp, on net and
platform alone; delta (patches between versions of a file) on platform alone,
used by app and the publisher.
app sees the window interface (ui/window.h) and nothing else of ui/; the
publisher's library uses release, settings, delta and platform only.
"""
import os
import re
import sys

# What each folder may include, besides itself. A path ending in ".h" allows
# that one header; anything else is a folder.
ALLOWED = {
    "platform": [],
    "platform/blake2b256": ["platform"],
    "delta": ["platform"],
    "settings": ["platform"],
    "net": ["platform"],
    "ftp": ["platform", "net"],
    "https": ["platform", "net"],
    "release": ["platform", "settings"],
    "ui": ["platform"],
    "ui/headless": ["platform", "ui"],
    "ui/terminal": ["platform", "ui"],
    "ui/qt": ["platform", "ui"],
    "app": ["platform", "settings", "net", "ftp", "https", "release", "delta", "ui/window.h"],
    "cli": ["platform", "settings", "net", "ftp", "https", "release", "app", "ui/window.h", "ui/terminal"],
    "publisher": ["platform", "platform/blake2b256", "settings", "release", "delta"],
    "programs": ["platform", "settings", "net", "ftp", "https", "release", "delta", "app", "cli", "ui", "ui/qt", "publisher"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]+(/|$)|^Qt[A-Z]")


def folder_of(path):
    """The deepest folder of ALLOWED that holds path (relative, with /)."""
    best = None
    for folder in ALLOWED:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(folder, header):
    if folder_of(header) == folder:
        return True
    for rule in ALLOWED[folder]:
        if rule.endswith(".h"):
            if header == rule:
                return True
        elif folder_of(header) == rule:
            return True
    return False


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    uses = {folder: set() for folder in ALLOWED}
    problems = []
    for folder in ALLOWED:
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = folder + "/" + name
            with open(os.path.join(root, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quote, header = match.groups()
                    if quote == "<":
                        if QT_HEADER.match(header) and folder != "ui/qt":
                            problems.append(f"{path}:{number}: Qt header <{header}> outside ui/qt/")
                        continue
                    target = folder_of(header)
                    if target is None:
                        problems.append(f"{path}:{number}: \"{header}\" is in no product folder")
                        continue
                    if target != folder:
                        uses[folder].add(target)
                    if not allowed(folder, header):
                        problems.append(f"{path}:{number}: {folder} may not include \"{header}\"")
    for folder, targets in uses.items():
        print(f"{folder:20} -> {' '.join(sorted(targets)) or '(none)'}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
