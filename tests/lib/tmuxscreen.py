"""Drive a program in a private tmux server at 80 x 25 and read its screen back.

    import sys; sys.path.insert(0, "<source>/tests/lib")
    from tmuxscreen import Session

    with Session(["/path/to/fenru"], cwd=folder, env={"FENRU_DRIVE_C": folder}) as s:
        s.wait_for("Press a letter key")
        assert s.rows()[9].startswith(" " * 27 + "Scan")   # rows() is 0-based, 25 strings
        assert s.cell(10, 28) == ("S", 15, 0)              # cell() is 1-based: row, column
        s.send("E")                                        # tmux key names: Enter, Escape, Up
        s.send_literal("C:\\TEMP")                         # text as typed, ';' included
        s.record_output(); s.send("Enter")
        s.wait_output("Press any key")                     # written anew, though it looks alike
        assert s.wait_exit() == 0
        assert "icanon" in s.stty_after().split()          # `stty -a` once the program ended

Every session has its own server, with its socket in a temporary folder of its own (tmux -S),
no configuration file and the status line off; close() kills that server and removes the
folder, and sessions still open when the interpreter exits are closed then. The command runs under `sh -c` so that its exit status and
the terminal's state after it are recorded; the pane then stays open, showing the program's
last screen, until close(). wait_exit() returns once that last screen is shown.

The environment is exactly `env` plus TERM (tmux-256color), LANG (C.UTF-8) and PATH, unless
env sets them; pass inherit=True to start from the caller's environment instead.

Colours come back as DOS numbers (0-15 foreground, 0-7 background): the SGR sequences of
`capture-pane -e` are tracked cell by cell and mapped back (SGR 31 red is DOS 4, 34 blue is
DOS 1 and so on; bold raises 0-7 to 8-15; the terminal's default colours count as 7 on 0).
"""

import atexit
import os
import shlex
import shutil
import subprocess
import tempfile
import time

ROWS, COLS = 25, 80
# How long a wait for a screen or an end lasts by default: only a failing test waits it out,
# and a loaded machine needs seconds where an idle one needs milliseconds.
TIMEOUT = 15.0
# The pane's title once the program has ended: the shell sets it after the program's last
# output, so once tmux shows it, that output is on the screen too.
_ENDED = "fenru-session-ended"

# ANSI colour index -> DOS colour number (blue/red and cyan/brown are swapped).
_ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7]
_DEFAULT_FG, _DEFAULT_BG = 7, 0


def _ansi_index_to_dos(i):
    return _ANSI_TO_DOS[i & 7] + (8 if i & 8 else 0)


class _Sgr:
    """The graphic state of capture-pane -e output, as DOS colours."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # DOS number, None for the terminal default
        self.bg = None
        self.bold = False
        self.reverse = False

    def apply(self, params):
        nums = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(nums):
            n = nums[i]
            if n == 0:
                self.reset()
            elif n == 1:
                self.bold = True
            elif n == 22:
                self.bold = False
            elif n == 7:
                self.reverse = True
            elif n == 27:
                self.reverse = False
            elif 30 <= n <= 37:
                self.fg = _ANSI_TO_DOS[n - 30]
            elif 90 <= n <= 97:
                self.fg = _ANSI_TO_DOS[n - 90] + 8
            elif n == 39:
                self.fg = None
            elif 40 <= n <= 47:
                self.bg = _ANSI_TO_DOS[n - 40]
            elif 100 <= n <= 107:
                self.bg = _ANSI_TO_DOS[n - 100] + 8
            elif n == 49:
                self.bg = None
            elif n in (38, 48) and i + 2 < len(nums) and nums[i + 1] == 5:
                value = _ansi_index_to_dos(nums[i + 2]) if nums[i + 2] < 16 else None
                if n == 38:
                    self.fg = value
                else:
                    self.bg = value
                i += 2
            elif n in (38, 48) and i + 4 < len(nums) and nums[i + 1] == 2:
                i += 4  # true colour has no DOS number; leave the colour as it was
            i += 1

    def colours(self):
        fg = _DEFAULT_FG if self.fg is None else self.fg
        bg = _DEFAULT_BG if self.bg is None else self.bg
        if self.bold and fg < 8:
            fg += 8
        if self.reverse:
            fg, bg = bg, fg
        return fg, bg


def parse_capture(text):
    """capture-pane -e -N output -> 25 rows of 80 (char, fg, bg) cells."""
    grid = [[(" ", _DEFAULT_FG, _DEFAULT_BG) for _ in range(COLS)] for _ in range(ROWS)]
    sgr = _Sgr()
    for r, line in enumerate(text.split("\n")[:ROWS]):
        c = 0
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b":
                if i + 1 < len(line) and line[i + 1] == "[":
                    j = i + 2
                    while j < len(line) and not ("@" <= line[j] <= "~"):
                        j += 1
                    if j < len(line) and line[j] == "m":
                        sgr.apply(line[i + 2:j])
                    i = j + 1
                    continue
                if i + 1 < len(line) and line[i + 1] == "]":  # OSC (hyperlinks): to BEL or ST
                    j = i + 2
                    while j < len(line) and line[j] != "\x07" and line[j:j + 2] != "\x1b\\":
                        j += 1
                    i = j + (1 if j < len(line) and line[j] == "\x07" else 2)
                    continue
                i += 2
                continue
            if c < COLS:
                fg, bg = sgr.colours()
                grid[r][c] = (ch, fg, bg)
            c += 1
            i += 1
    return grid


# Sessions not closed yet: closed at exit, so no server or folder outlives the tests.
_open = set()


@atexit.register
def _close_all():
    for s in list(_open):
        s.close()


class Session:
    def __init__(self, cmd, cwd=None, env=None, inherit=False, width=COLS, height=ROWS):
        if shutil.which("tmux") is None:
            raise RuntimeError("tmux is not installed")
        self._dir = tempfile.mkdtemp(prefix="fenru-tmux-")
        # Only this server listens here; nothing is left in tmux's shared socket folder.
        self.socket = os.path.join(self._dir, "socket")
        self._status = os.path.join(self._dir, "status")
        self._stty = os.path.join(self._dir, "stty")
        self._closed = False

        command = cmd if isinstance(cmd, str) else shlex.join(str(a) for a in cmd)
        # The status goes to a file before anything else touches the terminal; the shell then
        # marks the end in the pane's title and stays, so the program's last screen can be read
        # after it ended.
        script = ("%s; echo $? > %s; stty -a > %s 2>&1; printf '\\033]2;%s\\033\\\\'; "
                  "exec sleep 86400") % (command, shlex.quote(self._status),
                                         shlex.quote(self._stty), _ENDED)

        base = dict(os.environ) if inherit else {}
        base.setdefault("TERM", "tmux-256color")
        base.setdefault("LANG", "C.UTF-8")
        base.setdefault("PATH", os.environ.get("PATH", "/usr/bin:/bin"))
        base.update(env or {})
        if not inherit:
            base["TERM"] = (env or {}).get("TERM", "tmux-256color")
        env_args = ["env", "-i"] + ["%s=%s" % kv for kv in base.items()]
        shell = shlex.join(env_args + ["sh", "-c", script])
        if cwd is not None:
            shell = "cd %s && %s" % (shlex.quote(str(cwd)), shell)

        _open.add(self)
        try:
            self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y",
                       str(height), "-s", "t", shell, ";", "set", "-g", "status", "off")
        except BaseException:
            self.close()
            raise

    # ---- plumbing ----------------------------------------------------------------------

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), check=check,
                              capture_output=True, text=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._closed:
            return
        self._closed = True
        _open.discard(self)
        self._tmux("kill-server", check=False)
        shutil.rmtree(self._dir, ignore_errors=True)

    # ---- keys ----------------------------------------------------------------------------

    def send(self, *keys):
        """tmux key names, each one key: "s", "Enter", "Escape", "Up", "F1", "BSpace"."""
        for k in keys:
            # A lone ';' would end the tmux command: send it as its byte.
            if k == ";":
                self._tmux("send-keys", "-t", "t", "-H", "3b")
            else:
                self._tmux("send-keys", "-t", "t", k)

    def send_literal(self, text):
        """Text typed as it stands (no key names)."""
        data = text.encode("utf-8")
        self._tmux("send-keys", "-t", "t", "-H", *("%02x" % b for b in data))

    # ---- screen --------------------------------------------------------------------------

    def capture(self):
        return self._tmux("capture-pane", "-p", "-t", "t").stdout

    def rows(self):
        """The 25 rows as shown, trailing blanks cut."""
        lines = self.capture().split("\n")[:ROWS]
        lines += [""] * (ROWS - len(lines))
        return [line.rstrip(" ") for line in lines]

    def text(self):
        return "\n".join(self.rows())

    def cells(self):
        out = self._tmux("capture-pane", "-p", "-e", "-N", "-t", "t").stdout
        return parse_capture(out)

    def cell(self, row, col):
        """(character, DOS foreground, DOS background) at row 1-25, column 1-80."""
        return self.cells()[row - 1][col - 1]

    def record_output(self):
        """From now on, what the program writes is kept too, as written: output() returns it.
        Shows a screen drawn anew even when it looks as the one before did."""
        self._output = os.path.join(self._dir, "output")
        open(self._output, "wb").close()
        self._tmux("pipe-pane", "-t", "t", "cat >> %s" % shlex.quote(self._output))

    def output(self):
        with open(self._output, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_output(self, text, timeout=TIMEOUT):
        """Waits until the program has written text since record_output()."""
        deadline = time.monotonic() + timeout
        while text not in self.output():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r to be written; screen:\n%s"
                                     % (text, self.text()))
            time.sleep(0.05)

    def display(self, fmt):
        return self._tmux("display", "-p", "-t", "t", fmt).stdout.strip()

    def cursor(self):
        """(row, column, visible), 1-based."""
        x, y, flag = self.display("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def bell(self):
        return self.display("#{window_bell_flag}") == "1"

    def wait_for(self, text, timeout=TIMEOUT):
        """Waits until text appears on the screen; fails with the screen shown."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.text()
            if text in screen:
                return screen
            if self.exit_status() is not None and self._shown_all():
                screen = self.text()
                if text in screen:
                    return screen
                raise AssertionError("program ended before %r appeared:\n%s" % (text, screen))
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, screen))
            time.sleep(0.05)

    def wait_gone(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while text in self.text():
            if time.monotonic() > deadline:
                raise AssertionError("%r still on screen:\n%s" % (text, self.text()))
            time.sleep(0.05)

    # ---- end -------------------------------------------------------------------------------

    def exit_status(self):
        """The program's exit status, None while it runs."""
        try:
            with open(self._status) as f:
                data = f.read().strip()
        except FileNotFoundError:
            return None
        return int(data) if data else None

    def _shown_all(self):
        """True once all the ended program wrote is on the screen (or the pane is gone)."""
        r = self._tmux("display", "-p", "-t", "t", "#{pane_title}", check=False)
        return r.returncode != 0 or r.stdout.strip() == _ENDED

    def wait_exit(self, timeout=TIMEOUT):
        """The exit status, once the program's last output is on the screen."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.exit_status()
            if status is not None and self._shown_all():
                return status
            if time.monotonic() > deadline:
                if status is None:
                    raise AssertionError("program still running; screen:\n%s" % self.text())
                raise AssertionError("program ended (%d), its last output never shown:\n%s"
                                     % (status, self.text()))
            time.sleep(0.05)

    def stty_after(self, timeout=TIMEOUT):
        """`stty -a` of the terminal right after the program ended."""
        self.wait_exit(timeout)
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self._stty) as f:
                    data = f.read()
                if data.strip():
                    return data
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError("no stty output")
            time.sleep(0.05)
