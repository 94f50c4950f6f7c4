#!/usr/bin/python3
"""Loopback FTP and HTTP servers for tests and the demo, on free ports.

Library:
    from servers import FtpServer, FaultyFtpServer, HttpServer
    with FtpServer(root) as ftp:          # anonymous, read-only, ROOT as /
        url = "ftp://%s/updates/*.*" % ftp.address
    srv = HttpServer(root); srv.start(); ...; srv.stop()

CLI (the server keeps running; stop it by its pid):
    servers.py ftp ROOT [--log FILE]      prints "127.0.0.1:PORT PID"
    servers.py http ROOT [--log FILE]
    servers.py stop PID

Both servers are started with port 0 and report the port the system chose in
their start line; the output goes to a log file, never to a pipe, so a server
that outlives its starter cannot die writing to a closed pipe.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
HOST = "127.0.0.1"
START_TIMEOUT = 30.0
STOP_TIMEOUT = 3.0

_FTP_START = re.compile(r"starting FTP server on 127\.0\.0\.1:(\d+)")
_HTTP_START = re.compile(r"Serving HTTP on 127\.0\.0\.1 port (\d+)")


class ServerError(RuntimeError):
    pass


def _default_log(kind, pid):
    return os.path.join(tempfile.gettempdir(), "fenru-%s-%d.log" % (kind, pid))


class _Server:
    kind = ""
    start_line = None

    def __init__(self, root, log=None, env=None):
        self.root = os.path.abspath(root)
        self.log = log
        self.env = env
        self.port = None
        self.proc = None
        self._own_log = log is None

    def _argv(self):
        raise NotImplementedError

    def _cwd(self):
        return None

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    @property
    def address(self):
        return "%s:%d" % (HOST, self.port)

    def start(self, detach=False):
        if not os.path.isdir(self.root):
            raise ServerError("no such folder: %s" % self.root)
        if self.log is None:
            fd, self.log = tempfile.mkstemp(prefix="fenru-%s-" % self.kind, suffix=".log")
            os.close(fd)
        env = dict(os.environ if self.env is None else self.env)
        env["PYTHONUNBUFFERED"] = "1"
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(
                self._argv(), cwd=self._cwd(), env=env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=detach)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            with open(self.log, "r", errors="replace") as f:
                m = self.start_line.search(f.read())
            if m:
                self.port = int(m.group(1))
                return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        text = open(self.log, errors="replace").read()
        self.stop()
        raise ServerError("%s server did not start: %s" % (self.kind, text.strip()))

    def stop(self):
        if self.proc is None:
            return
        stop_pid(self.proc.pid, self.proc)
        self.proc = None
        if self._own_log and self.log and os.path.exists(self.log):
            os.unlink(self.log)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class FtpServer(_Server):
    """Anonymous read-only FTP with ROOT as its top folder."""
    kind = "ftp"
    start_line = _FTP_START

    def _argv(self):
        return [PYTHON, "-m", "pyftpdlib", "-i", HOST, "-p", "0", "-d", self.root]


class FaultyFtpServer(FtpServer):
    """FtpServer that misbehaves on one file (fault_ftp.py says how): FaultyFtpServer(root,
    "A.AVC", send=1447) sends only half of a 2,894-byte A.AVC and still ends cleanly."""

    def __init__(self, root, name, log=None, env=None, **fault):
        super().__init__(root, log=log, env=env)
        self.name = name
        self.fault = fault

    def _argv(self):
        argv = [PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_ftp.py"),
                self.root, self.name]
        for key, value in sorted(self.fault.items()):
            argv += ["--" + key, str(value)]
        return argv


class HttpServer(_Server):
    """Plain HTTP serving the files below ROOT."""
    kind = "http"
    start_line = _HTTP_START

    def _argv(self):
        return [PYTHON, "-u", "-m", "http.server", "--bind", HOST, "0"]

    def _cwd(self):
        return self.root


def stop_pid(pid, proc=None):
    """SIGTERM, then SIGKILL if it lingers; waits until the process is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + STOP_TIMEOUT
    while time.monotonic() < deadline:
        if _gone(pid, proc):
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    while not _gone(pid, proc):
        time.sleep(0.02)


def _gone(pid, proc):
    if proc is not None:
        return proc.poll() is not None
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return True
    except ChildProcessError:
        pass  # not our child: it is reaped by init once it ends
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie still answers signal 0; look at its state.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _main(argv):
    usage = ("usage: servers.py ftp|http ROOT [--log FILE]\n"
             "       servers.py stop PID\n")
    if len(argv) == 3 and argv[1] == "stop":
        try:
            pid = int(argv[2])
        except ValueError:
            sys.stderr.write(usage)
            return 2
        stop_pid(pid)
        for kind in ("ftp", "http"):
            log = _default_log(kind, pid)
            if os.path.exists(log):
                os.unlink(log)
        return 0
    if len(argv) not in (3, 5) or argv[1] not in ("ftp", "http"):
        sys.stderr.write(usage)
        return 2
    log = None
    if len(argv) == 5:
        if argv[3] != "--log":
            sys.stderr.write(usage)
            return 2
        log = argv[4]
    cls = FtpServer if argv[1] == "ftp" else HttpServer
    srv = cls(argv[2], log=log)
    try:
        srv.start(detach=True)
    except ServerError as e:
        sys.stderr.write("servers.py: %s\n" % e)
        return 1
    if log is None:
        # Name the log after the pid, so "stop PID" can find and remove it.
        named = _default_log(srv.kind, srv.pid)
        os.replace(srv.log, named)
    print("%s %d" % (srv.address, srv.pid), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
