#!/usr/bin/python3
"""An FTP server for scripts/bench whose listings can be as long as wanted.

pyftpdlib serving one folder on port 21 of a loopback address, anonymous,
read only. A folder named with --long gets, after its real entries, that
many made-up lines in its LIST answer, without a file behind any of them:

  --long /big-log/log=files:1000000      "-rw-r--r--   1 ftp  ftp  90 Jan 01  2024 1.ini" ... "1000000.ini"
  --long /big-product=folders:1000000    "drwxr-xr-x   2 ftp  ftp  4096 Jan 01  2024 folder1" ...

Prints "READY" on stdout once it listens, then serves until terminated.
Run with Debian's /usr/bin/python3 (python3-pyftpdlib).
"""

import argparse
import ipaddress
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def long_folder(text):
    folder, _, kind_count = text.partition("=")
    kind, _, count = kind_count.partition(":")
    if not folder.startswith("/") or kind not in ("files", "folders") or not count.isdigit():
        raise argparse.ArgumentTypeError("expected /FOLDER=files:COUNT or /FOLDER=folders:COUNT")
    return folder.rstrip("/") or "/", kind, int(count)


def made_up_lines(kind, count):
    # Sent in blocks of a few thousand lines: one write per line would make
    # the server, not the client, what the bench measures.
    block = []
    for n in range(1, count + 1):
        if kind == "files":
            block.append("-rw-r--r--   1 ftp      ftp            90 Jan 01  2024 %d.ini\r\n" % n)
        else:
            block.append("drwxr-xr-x   2 ftp      ftp          4096 Jan 01  2024 folder%d\r\n" % n)
        if len(block) == 4096:
            yield "".join(block).encode("ascii")
            block = []
    if block:
        yield "".join(block).encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--address", required=True, help="loopback address to listen on, port 21")
    parser.add_argument("--long", type=long_folder, action="append", default=[], metavar="/FOLDER=KIND:COUNT")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("--address: only loopback addresses (127.0.0.0/8) are served")
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
    long_folders = {folder: (kind, count) for folder, kind, count in args.long}

    class LongListingFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            made_up = long_folders.get(self.fs2ftp(basedir).rstrip("/") or "/")
            if made_up:
                yield from made_up_lines(*made_up)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        abstracted_fs = LongListingFS

    Handler.authorizer = authorizer
    server = FTPServer((args.address, 21), Handler)
    print("READY", flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
