"""The emergency disk set made and booted, as a user would do it, through tmux at 80 x 25.

usage: emergency_rescue_boot_test.py <source dir> <bin dir> <windows folder> <4.10|4.90>

A prepared kit folder on C: makes the boot disk (C, B, Enter, a key) and the three AV disks
(A, Enter, a key at each prompt); drive A: is a folder whose contents are saved as each disk
is finished. Then fenru-command boots from the boot disk: it is given a wrong disk first, then
the three AV disks at its prompts and the boot disk again, and DORMEK starts from Z:.

Windows 9x keeps the kit in the root of C: (the start-up files must stay the machine's own);
Windows ME keeps it in C:\\FENRU.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

SRC, BIN, WINDOWS, VERSION = sys.argv[1:5]
sys.path.insert(0, os.path.join(SRC, "tests", "lib"))
from tmuxscreen import Session  # noqa: E402

ME = VERSION == "4.90"
SLOW = 30.0  # zipping, splitting and unzipping a few megabytes
MACHINE_AUTOEXEC = b"@ECHO OFF\r\nREM the machine's own start-up file\r\n"


def stripped_copy(src, dst):
    # Debug information would make the archive need more than three floppies.
    subprocess.run(["strip", "-o", dst, src], check=True)
    os.chmod(dst, 0o755)


def fill_kit(kit):
    stripped_copy(os.path.join(BIN, "fenru"), os.path.join(kit, "FENRU.EXE"))
    scanner = os.path.join(kit, "QEBDOS32.EXE")
    if os.path.exists(os.path.join(BIN, "fenru-scan")):
        stripped_copy(os.path.join(BIN, "fenru-scan"), scanner)
    else:
        with open(scanner, "w") as f:
            f.write("#!/bin/sh\necho scanner stand-in\n")
        os.chmod(scanner, 0o755)
    for name, target in (("WGET.EXE", shutil.which("wget") or "/usr/bin/wget"),
                         ("ZIP.EXE", shutil.which("zip")),
                         ("UNZIP.EXE", os.path.join(BIN, "unzip-dos"))):
        os.symlink(target, os.path.join(kit, name))
    for name, tool in (("CARVE.EXE", "carve"), ("XMSDSK.EXE", "xmsdsk")):
        shutil.copy(os.path.join(BIN, tool), os.path.join(kit, name))

    # Databases that do not compress, so that AV.ZIP lands well inside three floppies
    # (2,867,201 to 4,300,800 bytes) and every piece holds data.
    packed = sum(len(zlib.compress(open(os.path.join(kit, n), "rb").read(), 6))
                 for n in ("FENRU.EXE", "QEBDOS32.EXE"))
    databases = max(3_400_000 - packed, 30_000)
    rng = random.Random(7)
    names = ["VIRUS1.AVC", "VIRUS2.AVC", "MACRO.AVC"]
    for i, name in enumerate(names):
        with open(os.path.join(kit, name), "wb") as f:
            f.write(rng.randbytes(databases // 3 + i))
    with open(os.path.join(kit, "XIR.SET"), "wb") as f:
        f.write(b"".join(n.encode() + b"\r\n" for n in names))
    with open(os.path.join(kit, "DEFDOS32.PRF"), "wb") as f:
        f.write(b"[Profile]\r\nDefault=1\r\n")
    return names


def listing(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def save(drive_a, disk):
    shutil.copytree(drive_a, disk)


def insert(drive_a, disk):
    for name in os.listdir(drive_a):
        path = os.path.join(drive_a, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    shutil.copytree(disk, drive_a, dirs_exist_ok=True)


def make_set(root, drive_c, kit, drive_a, drive_z):
    env = {"FENRU_DRIVE_C": drive_c, "FENRU_DRIVE_A": drive_a, "FENRU_DRIVE_Z": drive_z,
           "winbootdir": "C:\\WINDOWS", "FENRU_WINDOWS_VERSION": VERSION,
           "COMSPEC": "C:\\COMMAND.COM", "HOME": root}
    disks = os.path.join(root, "disks")
    with Session([os.path.join(kit, "FENRU.EXE")], cwd=kit, env=env) as s:
        s.wait_for("Press a letter key")
        s.send("C")
        s.wait_for("Emergency boot disk set creation")

        s.send("B")
        s.wait_for("PRESS ENTER WHEN READY")
        s.send("Enter")
        s.wait_for("PRESS ANY KEY", SLOW)
        assert s.rows()[10] == " " * 27 + "FOR " + ("WIN ME" if ME else "WIN 9x"), s.text()
        assert s.cell(11, 32)[1] == 15
        save(drive_a, os.path.join(disks, "boot"))
        s.send("x")
        s.wait_for("Emergency boot disk set creation")

        s.send("A")
        s.wait_for("PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", SLOW)
        s.send("Enter")
        for n, prompt in ((1, "INSERT DISK LABELED AV002"), (2, "INSERT DISK LABELED AV003"),
                          (3, "AV DISK CREATION COMPLETED")):
            s.wait_for(prompt, SLOW)
            save(drive_a, os.path.join(disks, "av%d" % n))
            s.send("Escape" if n == 1 else "Enter")  # any key goes on, Esc too
        s.wait_for("Emergency boot disk set creation")
        s.send("E")
        s.wait_for("Press a letter key")
        s.send("E")
        assert s.wait_exit() == 0
    return disks


def boot(root, drive_c, drive_a, drive_z, disks):
    env = {"FENRU_DRIVE_C": drive_c, "FENRU_DRIVE_A": drive_a, "FENRU_DRIVE_Z": drive_z,
           "FENRU_WINDOWS_VERSION": VERSION, "HOME": root}
    insert(drive_a, os.path.join(disks, "boot"))
    with Session([os.path.join(BIN, "fenru-command"), "/BOOT"], cwd=drive_a, env=env) as s:
        s.wait_for("INSERT DISK AV001 AND THEN", SLOW)
        s.wait_for("Press any key to continue")
        assert {"CARVE.EXE", "COMMAND.COM", "COPYF.BAT", "UNZIP.EXE"} <= set(os.listdir(drive_z))

        insert(drive_a, os.path.join(disks, "av2"))  # the wrong one
        s.record_output()
        s.send("Enter")
        s.wait_output("Press any key to continue", SLOW)  # asked anew, as it looks the same
        s.wait_for("INSERT DISK AV001 AND THEN")
        assert "Press any key to continue" in s.text(), s.text()
        assert not os.path.exists(os.path.join(drive_z, "AV.001")), "wrong disk was taken"

        for n in (1, 2, 3):
            insert(drive_a, os.path.join(disks, "av%d" % n))
            s.send("Enter")
            s.wait_for("INSERT DISK AV00%d AND THEN" % (n + 1) if n < 3
                       else "INSERT BOOT DISK AND THEN", SLOW)
        s.wait_for("Press any key to continue")
        insert(drive_a, os.path.join(disks, "boot"))
        s.send("Enter")
        s.wait_for("Press a letter key", SLOW)  # DORMEK's main menu, run from Z:
        s.send("E")
        s.wait_for("THE REPORT FILE IS IN VOLATILE MEMORY", SLOW)
        rows = s.rows()
        assert rows[0:3] == ["TYPE DORMEK TO RESTART PROGRAM",
                             "COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
                             "THE REPORT FILE IS IN VOLATILE MEMORY"], s.text()


def main():
    root = tempfile.mkdtemp(prefix="fenru-rescue-e2e-")
    try:
        drive_c = os.path.join(root, "C")
        drive_a = os.path.join(root, "A")
        drive_z = os.path.join(root, "Z")  # made by XMSDSK at boot
        os.makedirs(drive_a)
        shutil.copytree(WINDOWS, os.path.join(drive_c, "WINDOWS"))
        shutil.copy(os.path.join(BIN, "fenru-command"), os.path.join(drive_c, "COMMAND.COM"))
        kit = os.path.join(drive_c, "FENRU") if ME else drive_c
        os.makedirs(kit, exist_ok=True)
        with open(os.path.join(drive_c, "AUTOEXEC.BAT"), "wb") as f:
            f.write(MACHINE_AUTOEXEC)
        databases = fill_kit(kit)

        disks = make_set(root, drive_c, kit, drive_a, drive_z)

        boot_disk = ["AUTOEXEC.BAT", "CARVE.EXE", "COMMAND.COM", "CONFIG.SYS", "COPYF.BAT",
                     "HIMEM.SYS", "IO.SYS", "MSDOS.SYS", "SMARTDRV.EXE", "UNZIP.EXE", "XMSDSK.EXE"]
        assert listing(os.path.join(disks, "boot")) == boot_disk, listing(os.path.join(disks, "boot"))
        with open(os.path.join(disks, "boot", "CONFIG.SYS"), "rb") as f:
            assert f.read().startswith(b"FILES=20" if ME else b"DEVICE=HIMEM.SYS /TESTMEM:OFF")
        for n in (1, 2, 3):
            disk = os.path.join(disks, "av%d" % n)
            assert listing(disk) == ["AV.00%d" % n, "COPYF.BAT"], listing(disk)
            assert 0 < os.path.getsize(os.path.join(disk, "AV.00%d" % n)) <= 1400 * 1024
        assert os.path.exists(os.path.join(kit, "FENRU.EXE")), "the program keeps its name"
        assert not os.path.exists(os.path.join(kit, "AV.004"))
        with open(os.path.join(drive_c, "AUTOEXEC.BAT"), "rb") as f:
            assert f.read() == MACHINE_AUTOEXEC, "the machine's start-up file was replaced"
        assert not os.path.exists(os.path.join(kit, "MSDOS.SYS"))
        assert not os.path.exists(drive_z), "nothing made the RAM drive before the boot"

        boot(root, drive_c, drive_a, drive_z, disks)

        assert "DORMEK.EXE" in os.listdir(drive_z)
        for leftover in ("AV.001", "AV.002", "AV.003", "AV.ZIP"):
            assert leftover not in os.listdir(drive_z), leftover
        for name in databases:
            with open(os.path.join(kit, name), "rb") as a, open(os.path.join(drive_z, name), "rb") as b:
                assert a.read() == b.read(), name + " came through the disks changed"
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("rescue boot %s: ok" % VERSION)
