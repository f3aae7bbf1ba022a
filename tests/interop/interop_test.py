#!/usr/bin/python3
"""Writes tables of every writable level with tabulon-cli and reads them back with
independent readers (dbfread, dbf, Perl XBase); then writes tables with dbf and
reads them with tabulon-cli. Exits non-zero on the first disagreement."""
import datetime
import json
import os
import subprocess
import sys
import tempfile

import dbf
import dbfread

CLI = sys.argv[1]
failures = []


def run(*args, check=True):
    r = subprocess.run([CLI, *args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"tabulon-cli {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def memo_text(n, seed):
    base = f"Größe {seed}: Äpfel, Öl und Süßes. "
    return (base * (n // len(base) + 1))[:n]


# level -> (memo extension, block size, memo lengths that sit on the block edges)
LEVELS = {
    "1": ("DBT", 512, [0, 1, 510, 511, 512, 1500]),    # dBase III: text ends in 1A 1A
    "2": ("FPT", 64, [0, 1, 56, 57, 64, 200]),         # 8-byte block header
    "4": ("DBT", 512, [0, 1, 504, 505, 512, 1500]),    # dBase IV: 8-byte block header
    "30": ("FPT", 64, [0, 1, 56, 57, 64, 200]),
}


def write_table(folder, level, lengths):
    path = os.path.join(folder, f"T{level}.DBF")
    run("create", path, "--kind", level, "--mark", "0x03",
        "ID:N:6", "NAME:C:20", "DAT:D", "OK:L", "NOTE:M", "AMT:N:10:2")
    rows = []
    for i, n in enumerate(lengths, start=1):
        row = {"ID": i, "NAME": f"Müller {i}", "DAT": datetime.date(1990 + i, i % 12 + 1, 28),
               "OK": i % 2 == 0, "NOTE": memo_text(n, i), "AMT": round(i * 1234.5, 2)}
        args = [f"ID={i}", f"NAME={row['NAME']}", f"DAT={row['DAT'].strftime('%d.%m.%Y')}",
                f"OK={'T' if row['OK'] else 'F'}", f"AMT={row['AMT']:.2f}"]
        if n:
            args.append(f"NOTE={row['NOTE']}")
        run("append", path, *args)
        rows.append(row)
    # a blank record
    run("append", path)
    rows.append({"ID": None, "NAME": "", "DAT": None, "OK": None, "NOTE": "", "AMT": None})
    return path, rows


def read_dbfread(path, deleted_too=False):
    t = dbfread.DBF(path, encoding="cp1252", load=True, char_decode_errors="strict")
    recs = [dict(r) for r in t.records]
    if deleted_too:
        return recs, [dict(r) for r in t.deleted]
    return recs


def is_dbase4(path):
    with open(path, "rb") as f:
        return f.read(1)[0] == 0x8B


def compare(rows, recs, label, path=None):
    expect(len(rows) == len(recs), f"{label}: {len(recs)} records read, {len(rows)} written")
    if path is not None:
        r = run("check", path, check=False)
        expect(r.returncode == 0, f"{label}: check found faults: {r.stdout}{r.stderr}")
    # dbfread takes the length word of a dBase IV memo block as the length of the data
    # alone and so reads 8 bytes past the value; the word includes the 8-byte block
    # header (Perl XBase, below, reads these files exactly).
    db4 = path is not None and is_dbase4(path)
    for i, (w, r) in enumerate(zip(rows, recs), start=1):
        for k, v in w.items():
            got = r.get(k)
            if k == "NOTE":
                got = got or ""
                if db4 and v and got[:len(v)] == v and len(got) <= len(v) + 8:
                    got = v
            if k == "NAME":
                got = (got or "").rstrip()
            if k == "OK" and v is None:
                expect(got in (None, False), f"{label} rec {i} {k}: {got!r}")
                continue
            expect(got == v, f"{label} rec {i} {k}: read {got!r}, wrote {v!r}"[:300])


def check_level(folder, level):
    ext, bs, lengths = LEVELS[level]
    path, rows = write_table(folder, level, lengths)
    label = f"level {level}"
    compare(rows, read_dbfread(path), label + " dbfread", path)

    # python-dbf reads dBase III, FoxPro and Visual FoxPro tables
    if level in ("1", "2", "30"):
        t = dbf.Table(path, codepage="cp1252")
        t.open(dbf.READ_ONLY)
        for i, (w, rec) in enumerate(zip(rows, t), start=1):
            expect((rec.note or "").rstrip("\x00") == w["NOTE"], f"{label} dbf rec {i} memo")
            expect(rec.name.rstrip() == w["NAME"], f"{label} dbf rec {i} name")
        t.close()

    # Perl XBase reads DBT and FPT memos. It looks for the dBase III terminator 1A 1A
    # block by block, so a text of block size - 1 (terminator split over two blocks)
    # is beyond it; dbfread above reads that one.
    if level in ("1", "2", "4"):
        out = subprocess.run(["perl", "-MXBase", "-e",
                              'my $t = XBase->new($ARGV[0]) or die XBase->errstr;'
                              'for my $i (0 .. $t->last_record) { my @r = $t->get_record($i, "NOTE");'
                              ' print length($r[1] // ""), "\\n"; }', path],
                             capture_output=True, text=True)
        expect(out.returncode == 0, f"{label} perl: {out.stderr}")
        got = [int(x) for x in out.stdout.split()]
        want = [len(r["NOTE"].encode("cp1252")) for r in rows]
        if level == "1":
            got = [g for g, w in zip(got, want) if w % bs != bs - 1]
            want = [w for w in want if w % bs != bs - 1]
        expect(got == want, f"{label} perl memo lengths {got}, wrote {want}")

    # Rewrite memos in place and elsewhere: longer, shorter, emptied; other memos intact.
    rows[1]["NOTE"] = memo_text(bs * 3 + 5, 99)   # grows past its blocks
    run("set", path, "--recno", "2", f"NOTE={rows[1]['NOTE']}")
    rows[5]["NOTE"] = "kurz"                       # shrinks
    run("set", path, "--recno", "6", "NOTE=kurz")
    rows[2]["NOTE"] = ""
    run("set", path, "--recno", "3", "NOTE=")
    compare(rows, read_dbfread(path), label + " after memo rewrite", path)

    # Delete two records and pack: records and memo file compacted.
    run("delete", path, "--recno", "1")
    run("delete", path, "--recno", "4")
    live, dead = read_dbfread(path, deleted_too=True)
    expect(len(dead) == 2, f"{label}: {len(dead)} deleted records seen by dbfread")
    memo_path = path[:-3] + ext
    size_before = os.path.getsize(memo_path)
    run("pack", path)
    kept = [r for i, r in enumerate(rows, start=1) if i not in (1, 4)]
    compare(kept, read_dbfread(path), label + " after pack", path)
    expect(os.path.getsize(memo_path) < size_before, f"{label}: memo file not compacted by pack")
    expect(run("check", path, check=False).returncode == 0, f"{label}: check after pack")
    # EOF marker and header size
    with open(path, "rb") as f:
        data = f.read()
    hl = int.from_bytes(data[8:10], "little")
    rl = int.from_bytes(data[10:12], "little")
    n = int.from_bytes(data[4:8], "little")
    expect(len(data) == hl + rl * n + 1 and data[-1] == 0x1A, f"{label}: file size / EOF marker after pack")

    # copy to another level keeps the values
    for target in ("1", "2", "4", "30"):
        copy = os.path.join(folder, f"C{level}_{target}.DBF")
        run("copy", path, copy, "--kind", target)
        compare(kept, read_dbfread(copy), f"{label} copied to level {target}", copy)


def check_smt(folder):
    """No independent reader knows SMT memos: our own round trip, through pack."""
    path = os.path.join(folder, "S.DBF")
    run("create", path, "--kind", "3", "--mark", "0x03", "ID:N:4", "NOTE:M")
    texts = [memo_text(n, n) for n in (1, 63, 64, 65, 500)]
    for i, t in enumerate(texts, start=1):
        run("append", path, f"ID={i}", f"NOTE={t}")
    run("delete", path, "--recno", "2")
    run("pack", path)
    dump = json.loads(run("dump", path, "--json").stdout)["records"]
    got = [r["values"]["NOTE"] for r in dump]
    expect(got == [texts[0]] + texts[2:], "SMT round trip through pack")


def check_written_by_dbf(folder):
    """Tables that python-dbf writes, read by tabulon-cli."""
    for kind in ("db3", "fp", "vfp"):
        path = os.path.join(folder, f"P{kind}.dbf")
        t = dbf.Table(path, "name C(20); born D; memo M; amount N(9,2)", dbf_type=kind, codepage="cp1252")
        t.open(dbf.READ_WRITE)
        rows = [("Jörg Weiß", datetime.date(1961, 3, 4), "Notiz mit Umlauten: äöüß" * 30, 12.5),
                ("Anna", None, "", -3.25)]
        for r in rows:
            t.append(r)
        t.close()
        dump = [r["values"] for r in json.loads(run("dump", path, "--json").stdout)["records"]]
        expect(len(dump) == 2, f"dbf {kind}: {len(dump)} records")
        if len(dump) == 2:
            expect(dump[0]["NAME"] == rows[0][0], f"dbf {kind}: name {dump[0]['NAME']!r}")
            expect(dump[0]["BORN"] == "1961-03-04", f"dbf {kind}: date {dump[0]['BORN']!r}")
            expect(dump[1]["BORN"] is None, f"dbf {kind}: blank date {dump[1]['BORN']!r}")
            expect(dump[0]["MEMO"] == rows[0][2], f"dbf {kind}: memo")
            expect(dump[1]["MEMO"] == "", f"dbf {kind}: empty memo {dump[1]['MEMO']!r}")
            expect(dump[1]["AMOUNT"] == -3.25, f"dbf {kind}: number {dump[1]['AMOUNT']!r}")
        expect(run("check", path, check=False).returncode == 0, f"dbf {kind}: check")


def main():
    with tempfile.TemporaryDirectory() as folder:
        for level in LEVELS:
            check_level(folder, level)
        check_smt(folder)
        check_written_by_dbf(folder)
    if failures:
        print(f"{len(failures)} disagreements")
        return 1
    print("all readers agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
