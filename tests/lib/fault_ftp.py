#!/usr/bin/python3
"""An anonymous read-only FTP server on 127.0.0.1 that misbehaves on one file.

    fault_ftp.py ROOT NAME [--announce N] [--send N] [--end 226|426|die] [--rate B]
                 [--requests FILE]

Every file below ROOT is served as usual, except NAME (a file name, in any folder):
  --announce N  the size LIST and SIZE give for it (default: its real size)
  --send N      how many of its bytes a RETR sends (default: all)
  --end         what follows the bytes sent: 226 (a clean end, the default), 426 (an aborted
                transfer, at every try) or die (the whole server ends at once, as if killed:
                the connections drop and nothing listens any more)
  --rate B      its bytes go out at about B bytes a second (default: no limit)
  --requests F  appends "RETR NAME" to F for each request of it, so a test can count the tries

It prints "starting FTP server on 127.0.0.1:PORT" as pyftpdlib does (servers.FaultyFtpServer
waits for that line).
"""
import argparse
import io
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None


def _ours(path):
    return os.path.basename(path) == ARGS.name


class _LyingFS(AbstractedFS):
    """Announces --announce for NAME in listings and SIZE replies."""

    def lstat(self, path):
        st = super().lstat(path)
        if _ours(path) and ARGS.announce is not None:
            fields = list(st)
            fields[6] = ARGS.announce  # st_size
            st = os.stat_result(fields)
        return st

    def getsize(self, path):
        if _ours(path) and ARGS.announce is not None:
            return ARGS.announce
        return super().getsize(path)


class _Bytes:
    """A producer of NAME's bytes that ends as --end says."""

    chunk = 512

    def __init__(self, data):
        self.data = data
        self.at = 0

    def more(self):
        if self.at < len(self.data):
            if ARGS.rate:
                # The server serves one client at a time, so pausing it paces the transfer.
                time.sleep(self.chunk / ARGS.rate)
            piece = self.data[self.at:self.at + self.chunk]
            self.at += len(piece)
            return piece
        if ARGS.end == "die":
            os._exit(1)  # noqa: SLF001 - a killed server says nothing more
        if ARGS.end == "426":
            raise IOError("the test server aborts this transfer")  # the DTP answers 426
        return b""


class _Handler(FTPHandler):
    def ftp_RETR(self, file):
        if not _ours(file):
            return super().ftp_RETR(file)
        if ARGS.requests:
            with open(ARGS.requests, "a") as log:
                log.write("RETR %s\n" % ARGS.name)
        with open(file, "rb") as f:
            data = f.read()
        if ARGS.send is not None:
            data = data[:ARGS.send]
        self._restart_position = 0
        self.push_dtp_data(_Bytes(data), isproducer=True, file=io.BytesIO(), cmd="RETR")
        return file


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("name")
    p.add_argument("--announce", type=int)
    p.add_argument("--send", type=int)
    p.add_argument("--end", choices=("226", "426", "die"), default="226")
    p.add_argument("--rate", type=int, default=0)
    p.add_argument("--requests")
    ARGS = p.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(ARGS.root))
    _Handler.authorizer = authorizer
    _Handler.abstracted_fs = _LyingFS
    if ARGS.rate:
        _Bytes.chunk = max(1, min(_Bytes.chunk, ARGS.rate // 20))
    server = FTPServer(("127.0.0.1", 0), _Handler)
    port = server.socket.getsockname()[1]
    print("starting FTP server on 127.0.0.1:%d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
