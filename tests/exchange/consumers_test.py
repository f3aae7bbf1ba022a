#!/usr/bin/python3
"""Typed exports of tabulon-cli read by the consumers they are made for: sqlite3
loads the SQL script, a PostgreSQL server started here in a temporary folder
loads it through psql, Python's csv module reads every CSV variant and openpyxl
the workbook. The direct transfer into SQLite and PostgreSQL must give the same
rows as the script. Exits non-zero on the first disagreement."""
import csv
import datetime
import decimal
import os
import secrets
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
failures = []


def run(*args, check=True, **kw):
    r = subprocess.run([CLI, *args], capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"tabulon-cli {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r


def short(value):
    text = repr(value)
    return text if len(text) < 400 else text[:400] + "..."


def expect(cond, what):
    if not cond:
        what = what if len(what) < 600 else what[:600] + "..."
        failures.append(what)
        print("FAIL:", what)


def same_rows(got, want, what):
    if got == want:
        return
    if len(got) != len(want):
        expect(False, f"{what}: {len(got)} rows, expected {len(want)}")
        return
    for n, (g, w) in enumerate(zip(got, want), start=1):
        if g != w:
            diff = [(i, short(a), short(b)) for i, (a, b) in enumerate(zip(g, w)) if a != b]
            expect(False, f"{what}: row {n} differs (column, got, expected): {diff}")
            return


MEMO = 'Erste Zeile\r\nZweite "Zeile"; mit Komma, und Ä'
# NAME, BETRAG, MENGE, GEB, AKTIV, NOTIZ, WERT (None = blank); the third record is deleted.
ROWS = [
    ("Weiß", decimal.Decimal("5000.00"), 3, datetime.date(1945, 9, 7), True, MEMO, 1.5),
    ("O'Brien", decimal.Decimal("-0.50"), None, datetime.date(2025, 12, 24), False, None, None),
    ("Öztürk", decimal.Decimal("12.34"), 99999, None, None, "kurz", -2.25),
    ("=SUMME(A1)", None, None, None, None, None, None),
    ("-12 Grad", None, 7, datetime.date(2000, 2, 29), True, "x" * 40000, None),
]
DELETED = 3


def make_table(folder):
    path = os.path.join(folder, "KUNDEN.DBF")
    run("create", path, "--kind", "2", "--mark", "0x03", "NAME:C:20", "BETRAG:N:8:2", "MENGE:N:5",
        "GEB:D", "AKTIV:L", "NOTIZ:M", "WERT:F:12:3")
    for name, betrag, menge, geb, aktiv, notiz, wert in ROWS:
        args = [f"NAME={name}"]
        if betrag is not None:
            args.append(f"BETRAG={betrag}")
        if menge is not None:
            args.append(f"MENGE={menge}")
        if geb is not None:
            args.append(f"GEB={geb.strftime('%d.%m.%Y')}")
        if aktiv is not None:
            args.append(f"AKTIV={'T' if aktiv else 'F'}")
        if notiz is not None:
            args.append(f"NOTIZ={notiz}")
        if wert is not None:
            args.append(f"WERT={wert}")
        run("append", path, *args)
    run("delete", path, "--recno", str(DELETED))
    return path


def normal(row):
    """A row as Python values whatever the consumer gave: decimals, ints, floats, dates, bools."""
    name, betrag, menge, geb, aktiv, notiz, wert = row
    return (name,
            None if betrag is None else decimal.Decimal(str(betrag)).quantize(decimal.Decimal("0.01")),
            None if menge is None else int(menge),
            None if geb is None else (geb if isinstance(geb, datetime.date) else datetime.date.fromisoformat(geb)),
            None if aktiv is None else bool(int(aktiv)) if not isinstance(aktiv, bool) else aktiv,
            notiz,
            None if wert is None else float(wert))


def expected(skip_deleted=False, line_feeds=True, cell_limit=None):
    """SQL gets line breaks as LF (what sqlite3 and psql read from a script); a
    worksheet cell holds at most cell_limit characters."""
    out = []
    for i, r in enumerate(ROWS, start=1):
        if skip_deleted and i == DELETED:
            continue
        r = list(r)
        if r[5] is not None and line_feeds:
            r[5] = r[5].replace("\r\n", "\n")
        if r[5] is not None and cell_limit:
            r[5] = r[5][:cell_limit]
        out.append(normal(tuple(r)))
    return out


def check_sqlite_rows(db, table, what, skip_deleted=False):
    con = sqlite3.connect(db)
    rows = [normal(r) for r in con.execute(f'SELECT * FROM "{table}"')]
    types = con.execute(f'SELECT typeof(BETRAG), typeof(GEB), typeof(AKTIV), typeof(WERT) FROM "{table}" LIMIT 1').fetchone()
    con.close()
    same_rows(rows, expected(skip_deleted), what)
    expect(types == ("integer", "text", "integer", "real"), f"{what}: types {types}")


def test_sqlite(folder, table):
    script = os.path.join(folder, "KUNDEN.sql")
    run("export", table, script, "--format", "sql-typed", "--quiet")
    db = os.path.join(folder, "script.db")
    with open(script, "rb") as f:
        r = subprocess.run(["sqlite3", db], stdin=f, capture_output=True)
    expect(r.returncode == 0 and not r.stderr, f"sqlite3 refused the script: {r.stderr!r}")
    check_sqlite_rows(db, "KUNDEN", "sqlite3 script")

    script = os.path.join(folder, "ohne.sql")
    run("export", table, script, "--format", "sql-typed", "--table", "Kunden 2", "--skip-deleted", "--quiet")
    with open(script, "rb") as f:
        subprocess.run(["sqlite3", db], stdin=f, check=True)
    check_sqlite_rows(db, "Kunden 2", "sqlite3 script without deleted", skip_deleted=True)


def test_transfer_sqlite(folder, table):
    db = os.path.join(folder, "transfer.db")
    out = run("export", table, "--to", f"sqlite:{db}", "--quiet")
    expect('"rows": 5' in out.stdout, f"transfer summary {out.stdout!r}")
    check_sqlite_rows(db, "KUNDEN", "transfer into SQLite")
    r = run("export", table, "--to", f"sqlite:{db}", "--quiet", check=False)
    expect(r.returncode == 3 and "KUNDEN" in r.stderr, f"create over an existing table: {r.returncode} {r.stderr!r}")
    run("export", table, "--to", f"sqlite:{db}", "--mode", "append", "--skip-deleted", "--quiet")
    con = sqlite3.connect(db)
    expect(con.execute('SELECT count(*) FROM "KUNDEN"').fetchone()[0] == 9, "append adds the four live rows")
    con.close()
    run("export", table, "--to", f"sqlite:{db}", "--mode", "replace", "--quiet")
    check_sqlite_rows(db, "KUNDEN", "transfer replace")


def read_csv(path, encoding, delimiter):
    with open(path, newline="", encoding=encoding) as f:
        return list(csv.reader(f, delimiter=delimiter))


def test_csv(folder, table):
    cases = [
        # options, encoding to read with, delimiter, header, german, memos, guard, skip deleted
        ([], "utf-8-sig", ";", True, True, True, True, False),
        (["--separator", ",", "--encoding", "utf8", "--decimal", "."], "utf-8", ",", True, False, True, True, False),
        (["--separator", "tab", "--encoding", "cp1252", "--no-header", "--no-memos", "--no-formula-guard",
          "--skip-deleted"], "cp1252", "\t", False, True, False, False, True),
    ]
    for n, (opts, enc, delim, header, german, memos, guard, skip) in enumerate(cases):
        path = os.path.join(folder, f"k{n}.csv")
        run("export", table, path, "--format", "csv", "--quiet", *opts)
        raw = open(path, "rb").read()
        expect(raw.startswith(b"\xef\xbb\xbf") == (enc == "utf-8-sig"), f"csv {n}: byte order mark")
        expect(b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b""), f"csv {n}: CR LF line ends")
        rows = read_csv(path, enc, delim)
        names = ["NAME", "BETRAG", "MENGE", "GEB", "AKTIV"] + (["NOTIZ"] if memos else []) + ["WERT"]
        if header:
            expect(rows[0] == names, f"csv {n}: header {rows[0]}")
            rows = rows[1:]
        want = []
        for i, (name, betrag, menge, geb, aktiv, notiz, wert) in enumerate(ROWS, start=1):
            if skip and i == DELETED:
                continue
            num = (lambda v: "" if v is None else (str(v).replace(".", ",") if german else str(v)))
            if guard and name[0] in "=+-@":
                name = "'" + name
            date = "" if geb is None else geb.strftime("%d.%m.%Y" if german else "%Y-%m-%d")
            logical = "" if aktiv is None else (("WAHR" if aktiv else "FALSCH") if german else ("TRUE" if aktiv else "FALSE"))
            w = "" if wert is None else num(f"{wert:.3f}")
            row = [name, num(betrag), "" if menge is None else str(menge), date, logical]
            if memos:
                row.append(notiz or "")
            row.append(w)
            want.append(row)
        same_rows(rows, want, f"csv {n}")


def test_xlsx(folder, table):
    import openpyxl
    path = os.path.join(folder, "KUNDEN.xlsx")
    run("export", table, path, "--format", "xlsx", "--quiet")
    ws = openpyxl.load_workbook(path).active
    rows = list(ws.iter_rows(values_only=True))
    expect(rows[0] == ("NAME", "BETRAG", "MENGE", "GEB", "AKTIV", "NOTIZ", "WERT"), f"xlsx header {rows[0]}")
    expect(ws["A1"].font.b and ws.freeze_panes == "A2", "xlsx header bold and frozen")
    expect(ws["D2"].number_format == "dd.mm.yyyy" and ws["D2"].is_date, f"xlsx date format {ws['D2'].number_format}")
    got = []
    for name, betrag, menge, geb, aktiv, notiz, wert in rows[1:]:
        got.append(normal((name, betrag, menge, geb.date() if geb else None, aktiv, notiz, wert)))
    same_rows(got, expected(cell_limit=32767), "xlsx")
    expect(isinstance(rows[1][1], (int, float)) and isinstance(rows[1][4], bool), "xlsx typed cells")
    expect(ws["A5"].data_type == "s", "a text beginning with = stays text")
    expect(len(rows[5][5]) == 32767, f"a 40000-character memo fills the cell: {len(rows[5][5])}")


# ---------------------------------------------------------------- PostgreSQL

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pg_bin(name):
    for folder in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if os.path.isdir("/usr/lib/postgresql") else []:
        p = os.path.join("/usr/lib/postgresql", folder, "bin", name)
        if os.path.exists(p):
            return p
    return shutil.which(name)


class Postgres:
    """A throw-away server: initdb refuses root, so as root it runs as nobody."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "pgdata")
        self.port = free_port()
        self.prefix = []
        if os.geteuid() == 0:
            self.prefix = ["runuser", "-u", "nobody", "--"]
            os.chmod(folder, 0o777)

    def start(self):
        initdb, pg_ctl = pg_bin("initdb"), pg_bin("pg_ctl")
        if not initdb or not pg_ctl or not shutil.which("psql"):
            return "initdb, pg_ctl or psql not found"
        r = subprocess.run(self.prefix + [initdb, "-D", self.data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                                          "--locale=C.UTF-8"], capture_output=True, text=True)
        if r.returncode != 0:
            return "initdb failed: " + r.stderr.strip()[-300:]
        r = subprocess.run(self.prefix + [pg_ctl, "-D", self.data, "-w", "-l", os.path.join(self.folder, "pg.log"),
                                          "-o", f"-k {self.folder} -p {self.port} -c listen_addresses=''", "start"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return "pg_ctl start failed: " + r.stderr.strip()[-300:]
        self.started = True
        return None

    def stop(self):
        if getattr(self, "started", False):
            subprocess.run(self.prefix + [pg_bin("pg_ctl"), "-D", self.data, "-m", "immediate", "stop"],
                           capture_output=True)

    def psql(self, *args, stdin=None, input=None, database="postgres"):
        return subprocess.run(["psql", "-X", "-h", self.folder, "-p", str(self.port), "-U", "postgres",
                               "-v", "ON_ERROR_STOP=1", "-d", database, *args],
                              stdin=stdin, input=input, capture_output=True, text=True)

    def rows(self, table, database="postgres"):
        r = self.psql("-At", "-F", "\x1f", "-R", "\x1e", "-c",
                      f'SELECT "NAME", "BETRAG", "MENGE", "GEB", "AKTIV", "NOTIZ", "WERT" FROM {table}',
                      database=database)
        out = []
        for line in r.stdout.rstrip("\n").split("\x1e"):
            if not line:
                continue
            f = [None if v == "" else v for v in line.split("\x1f")]
            f[4] = None if f[4] is None else f[4] == "t"
            out.append(normal(tuple(f)))
        return out, r.stderr

    def types(self, table):
        r = self.psql("-At", "-c", "SELECT string_agg(data_type, ',' ORDER BY ordinal_position) FROM "
                      f"information_schema.columns WHERE table_name = '{table}'")
        return r.stdout.strip()


def test_postgres(folder, table):
    pg = Postgres(folder)
    why = pg.start()
    if why:
        print(f"SKIPPED: PostgreSQL tests, no server could be started here ({why})")
        return
    try:
        script = os.path.join(folder, "KUNDEN.sql")
        run("export", table, script, "--format", "sql-typed", "--quiet")
        with open(script, "rb") as f:
            r = pg.psql(stdin=f)
        expect(r.returncode == 0, f"psql refused the script: {r.stderr}")
        rows, err = pg.rows('"KUNDEN"')
        expect(not err, f"psql: {err}")
        same_rows(rows, expected(), "psql script")
        want_types = "character varying,numeric,integer,date,boolean,text,double precision"
        expect(pg.types("KUNDEN") == want_types, f"psql types {pg.types('KUNDEN')}")

        uri = f"postgresql://postgres@/postgres?host={folder}&port={pg.port}"
        out = run("export", table, "--to", uri, "--table", "direkt", "--quiet")
        expect('"rows": 5' in out.stdout, f"transfer summary {out.stdout!r}")
        rows, err = pg.rows('"direkt"')
        same_rows(rows, expected(), "transfer into PostgreSQL")
        expect(pg.types("direkt") == want_types, f"transfer types {pg.types('direkt')}")
        # The environment works as libpq reads it.
        env = dict(os.environ, PGHOST=folder, PGPORT=str(pg.port), PGUSER="postgres")
        run("export", table, "--to", "postgresql:///postgres", "--table", "direkt", "--mode", "replace",
            "--skip-deleted", "--quiet", env=env)
        rows, err = pg.rows('"direkt"')
        same_rows(rows, expected(skip_deleted=True), "transfer by environment")
        r = run("export", table, "--to", f"postgresql://postgres@/gibtsnicht?host={folder}&port={pg.port}",
                "--quiet", check=False)
        expect(r.returncode == 3 and r.stderr.strip(), f"missing database: {r.returncode} {r.stderr!r}")
        test_pgpass(pg, folder, table)
    finally:
        pg.stop()


def test_pgpass(pg, folder, table):
    """A role that must log in with a SCRAM password, which reaches libpq only
    through ~/.pgpass under a temporary HOME: never on a command line, in the
    environment or in a settings file."""
    secret = "Kasse-" + secrets.token_hex(12)
    r = pg.psql(input="SET password_encryption = 'scram-sha-256';\n"
                      f"CREATE ROLE kasse LOGIN PASSWORD '{secret}';\n"
                      "CREATE DATABASE kasse OWNER kasse;\n")
    expect(r.returncode == 0, f"role with password: {r.stderr}")
    hba = os.path.join(pg.data, "pg_hba.conf")
    with open(hba) as f:
        rules = f.read()
    with open(hba, "w") as f:
        f.write("local all kasse scram-sha-256\n" + rules)
    r = pg.psql("-Atc", "SELECT pg_reload_conf()")
    expect(r.stdout.strip() == "t", f"reload: {r.stderr}")

    home = os.path.join(folder, "home")
    os.mkdir(home, 0o700)
    pgpass = os.path.join(home, ".pgpass")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    env["HOME"] = home
    uri = f"postgresql://kasse@/kasse?host={folder}&port={pg.port}"

    def transfer(name):
        r = run("export", table, "--to", uri, "--table", name, "--quiet", check=False, env=env)
        expect(secret not in r.stdout + r.stderr, "the password appears in the output")
        return r

    # Without the file the server refuses: the password is really needed.
    r = transfer("ohne")
    expect(r.returncode == 3 and "Keine Verbindung zu" in r.stderr,
           f"no password file: {r.returncode} {r.stderr!r}")

    with open(os.open(pgpass, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(f"{folder}:{pg.port}:kasse:kasse:{secret}\n")
    expect(os.stat(pgpass).st_mode & 0o777 == 0o600, "~/.pgpass mode 0600")
    r = transfer("mitpasswort")
    expect(r.returncode == 0 and '"rows": 5' in r.stdout, f"transfer with ~/.pgpass: {r.returncode} {r.stderr!r}")
    rows, err = pg.rows('"mitpasswort"', database="kasse")
    same_rows(rows, expected(), "transfer with ~/.pgpass")

    with open(pgpass, "w") as f:
        f.write(f"{folder}:{pg.port}:kasse:kasse:{secret}x\n")
    r = transfer("falsch")
    expect(r.returncode == 3 and r.stderr.startswith("Keine Verbindung zu postgresql://kasse@/kasse")
           and "password authentication failed" in r.stderr and secret not in r.stderr,
           f"wrong password: {r.returncode} {r.stderr!r}")


def test_shown_forms(folder):
    """The worksheet and the SQL inserts carry values as the program shows them:
    tabulon-cli must write the files the program writes for the fixture table,
    with the number masks and logical texts of its settings file."""
    shown = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "shown")
    here = os.path.join(folder, "shown")
    os.mkdir(here)
    for name in ("KUNDEN.DBF", "KUNDEN.FPT", "KUNDEN.INI"):
        shutil.copy(os.path.join(shown, name), here)
    table = os.path.join(here, "KUNDEN.DBF")
    for fmt, out, want in (("xls", "K.XLS", "KUNDEN.XLS"), ("sql", "KUNDEN.SQL", "KUNDEN.SQL")):
        r = run("export", table, os.path.join(here, out), "--format", fmt, "--quiet")
        expect('"rows": 4' in r.stdout, f"{fmt}: {r.stdout!r}")
        with open(os.path.join(here, out), "rb") as a, open(os.path.join(shown, want), "rb") as b:
            expect(a.read() == b.read(), f"tabulon-cli --format {fmt} differs from the program's {want}")
    try:
        import xlrd
    except ImportError:
        print("SKIPPED: the worksheet read by xlrd (python3-xlrd is not installed)")
    else:
        book = xlrd.open_workbook(os.path.join(here, "K.XLS"), encoding_override="cp1252")
        sheet = book.sheet_by_index(0)
        rows = [sheet.row_values(r) for r in range(sheet.nrows)]
        expect(len(rows) == 5 and rows[0][:3] == ["NAME", "BETRAG", "MENGE"], f"xls header {rows[:1]}")
        expect(rows[1][:9] == ["Müller", 1234.5, 3.0, 123456789012.0, 2.125, "24.12.2025", "True", "True",
                               "Zeile 1\r\nZeile 2 mit äöüß"], f"xls first row {rows[1]}")
        # Blank numbers, dates and logicals give no cell; the memo is cut to 255.
        expect(rows[2][:9] == ["O'Brien", "", "", "", "", "", "", "", ""], f"xls blanks {rows[2]}")
        expect(rows[4][8] == "x" * 255 and rows[4][9] == 2147483647.0, f"xls last row {rows[4]}")
    r = run("export", table, os.path.join(here, "Übersicht.sql"), "--format", "sql", "--quiet")
    with open(os.path.join(here, "Übersicht.sql"), "rb") as f:
        expect(f.read().startswith(b'INSERT INTO "\xdcbersicht" VALUES ( '), "table name in Windows-1252")


def test_refusals(folder, table):
    before = open(table, "rb").read()
    for args in (["export", table, table, "--format", "csv"],
                 ["export", table, os.path.join(folder, "x.csv"), "--format", "csv", "--bogus"],
                 ["export", table, os.path.join(folder, "x.csv"), "--format", "xlsx", "--separator", ","],
                 ["export", table, os.path.join(folder, "x.txt"), "--format", "nix"]):
        r = run(*args[1:], check=False)
        expect(r.returncode == 2, f"{args[3:]}: exit {r.returncode}, expected 2")
    expect(open(table, "rb").read() == before, "a refused export leaves the table as it was")


def main():
    folder = tempfile.mkdtemp(prefix="tabulon-consumers-")
    try:
        table = make_table(folder)
        test_refusals(folder, table)
        test_shown_forms(folder)
        test_sqlite(folder, table)
        test_csv(folder, table)
        test_xlsx(folder, table)
        if "--no-transfer" not in sys.argv:
            test_transfer_sqlite(folder, table)
        test_postgres(folder, table)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all consumers agree")


main()
