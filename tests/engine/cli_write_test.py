#!/usr/bin/env python3
"""tabulon-cli around writes: unknown options, dump in index order, a
damaged NTX header, a stale index that check --repair rebuilds, a missing
production index, and an interrupted change that the next command undoes.
Exits non-zero on the first disagreement."""
import os
import shutil
import subprocess
import sys
import tempfile

CLI = sys.argv[1]


def run(*args, cwd):
    return subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd)


def expect(cond, what, r=None):
    if not cond:
        detail = f"\nstdout: {r.stdout}\nstderr: {r.stderr}" if r is not None else ""
        raise SystemExit(f"FAIL: {what}{detail}")


def main():
    d = tempfile.mkdtemp(prefix="tabulon-test-cli-")
    try:
        # Unknown options and bad values are usage errors everywhere.
        for args in (["dump", "T.DBF", "--bogus"], ["append", "T.DBF", "--bogus", "x"], ["check", "T.DBF", "--x"],
                     ["pack", "T.DBF", "--json"], ["--wait", "soon", "info", "T.DBF"]):
            r = run(*args, cwd=d)
            expect(r.returncode == 2, f"{args} exits 2", r)

        # dump --order follows the index.
        expect(run("create", "K.DBF", "--kind", "1", "NAME:C:10", "NR:N:4", "NOTIZ:M", cwd=d).returncode == 0, "create")
        for n, name in enumerate(["Zora", "Anna", "Mia"], 1):
            r = run("append", "K.DBF", f"NAME={name}", f"NR={n}", f"NOTIZ=Notiz {name}", cwd=d)
            expect(r.returncode == 0 and r.stdout.strip() == str(n), "append prints the record number", r)
        expect(run("index", "create", "K.DBF", "--file", "K_NAME", "NAME", cwd=d).returncode == 0, "index create")
        r = run("dump", "K.DBF", "--index", "K_NAME.ntx", "--order", "K_NAME", cwd=d)
        expect([l.split("\t")[0] for l in r.stdout.splitlines()] == ["2", "3", "1"], "dump --order", r)

        # A change without the index leaves it stale: check finds it, --repair rebuilds it.
        expect(run("set", "K.DBF", "--recno", "1", "NAME=Aaron", cwd=d).returncode == 0, "set")
        r = run("check", "K.DBF", "--index", "K_NAME.ntx", cwd=d)
        expect(r.returncode == 1 and "differs" in r.stdout, "check finds the stale key", r)
        r = run("check", "K.DBF", "--index", "K_NAME.ntx", "--repair", cwd=d)
        expect(r.returncode == 0 and "rebuilt" in r.stdout, "check --repair rebuilds and says so", r)
        expect(run("check", "K.DBF", "--index", "K_NAME.ntx", cwd=d).returncode == 0, "sound after repair")

        # Key decimals past the key length (0xFFFF): a fault named, exit 1.
        with open(os.path.join(d, "K_NAME.ntx"), "rb") as f:
            ntx = bytearray(f.read())
        ntx[16:18] = b"\xff\xff"
        with open(os.path.join(d, "BAD.ntx"), "wb") as f:
            f.write(ntx)
        r = run("index", "check", "K.DBF", "--index", "BAD.ntx", cwd=d)
        expect(r.returncode == 1 and "key decimals 65535" in r.stdout, "hostile NTX named, exit 1", r)
        r = run("check", "K.DBF", "--index", "BAD.ntx", cwd=d)
        expect(r.returncode == 1 and "key decimals 65535" in r.stdout, "check names the hostile NTX", r)

        # The production index announced by the header is missing: no write, reading goes on.
        expect(run("create", "F.DBF", "--kind", "2", "NAME:C:10", "NOTIZ:M", cwd=d).returncode == 0, "create cdx")
        expect(run("index", "create", "F.DBF", "--tag", "NAME", "NAME", cwd=d).returncode == 0, "tag")
        expect(run("append", "F.DBF", "NAME=Eins", cwd=d).returncode == 0, "append cdx")
        os.rename(os.path.join(d, "F.CDX"), os.path.join(d, "F.SAVED"))
        r = run("append", "F.DBF", "NAME=Zwei", cwd=d)
        expect(r.returncode == 3 and "production index" in r.stderr, "append refused without its index", r)
        r = run("dump", "F.DBF", cwd=d)
        expect(r.returncode == 0 and r.stdout.count("\n") == 1 and "Warnung" in r.stderr, "dump goes on", r)
        r = run("index", "rebuild", "F.DBF", cwd=d)
        expect(r.returncode != 0, "rebuild without tag definitions is no success", r)
        os.rename(os.path.join(d, "F.SAVED"), os.path.join(d, "F.CDX"))
        expect(run("check", "F.DBF", cwd=d).returncode == 0, "nothing changed meanwhile")

        # A journal left by a process that died mid-change is undone by the next command.
        shutil.copy(os.path.join(d, "F.DBF"), os.path.join(d, "F.before"))
        with open(os.path.join(d, "F.DBF"), "r+b") as f:
            f.seek(4)
            f.write(b"\x07\x00\x00\x00")  # a count that the journal below undoes
        rec = b"TJ1B" + len(b"F.DBF").to_bytes(4, "little") + b"F.DBF" + (4).to_bytes(8, "little")
        rec += (4).to_bytes(8, "little") + (4).to_bytes(4, "little") + b"\x01\x00\x00\x00"
        h = 1469598103934665603
        for b in rec:
            h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        with open(os.path.join(d, "F.DBF.jrn$"), "wb") as f:
            f.write(rec + h.to_bytes(8, "little"))
        r = run("dump", "F.DBF", cwd=d)
        expect(r.returncode == 0 and r.stdout.count("\n") == 1, "the interrupted change is undone", r)
        expect(not os.path.exists(os.path.join(d, "F.DBF.jrn$")), "journal gone")
    finally:
        shutil.rmtree(d, ignore_errors=True)
    print("cli write tests passed")


if __name__ == "__main__":
    main()
