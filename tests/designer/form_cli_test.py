#!/usr/bin/python3
"""tabulon-cli form ...: dump, copy, text, compile and auto on form files that
Free Pascal's component streaming wrote. Usage: form_cli_test.py CLI FIXTURES"""
import json
import os
import subprocess
import sys
import tempfile

CLI, FX = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True)


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def dump(path):
    r = run("form", "dump", path, "--json")
    return r.returncode, json.loads(r.stdout.decode("utf-8"))


with tempfile.TemporaryDirectory() as tmp:
    # dump: the controls as loaded, values as stored
    code, d = dump(os.path.join(FX, "ALL.FRM"))
    expect(code == 0 and d["message"] is None, f"ALL.FRM loads cleanly: {code} {d['message']}")
    byname = {c["name"]: c for c in d["controls"]}
    expect([c["class"] for c in d["controls"]][:3] == ["TLabel", "TBevel", "TZebEdit"], "file order")
    lab = byname["Label1"]["properties"]
    expect(lab["Caption"] == "Straße:" and lab["Font.Style"] == ["fsBold", "fsItalic"]
           and lab["AutoSize"] is False and lab["Layout"] == "tlCenter", f"label values {lab}")
    ed = byname["ZebEdit1"]["properties"]
    expect(ed["Color"] == 0x00C0FFFF and ed["DataSource"] == "Data.DataSource1"
           and ed["OnEndOfFile"] == "EndOfFile" and ed["Hint"] == "Grüße €", f"edit values {ed}")
    cb = byname["ZebComboBox1"]["properties"]
    expect(cb["Items.Strings"] == ["Berlin", "Köln", "München"], "string list")
    expect("OnPrevNavigate" not in cb, "a handler the program lacks is dropped")
    grid = byname["ZebGrid1"]["properties"]
    expect(grid["Columns"][1]["Title.Caption"] == "Wohnort", f"collection {grid['Columns']}")

    for name, kept in [("CUT.FRM", ["Label1"]), ("CLASS.FRM", ["Label1"]), ("PROP.FRM", [])]:
        code, d = dump(os.path.join(FX, name))
        expect(code == 1 and d["message"] == "Fehler beim Einlesen der Formularparameter"
               and [c["name"] for c in d["controls"]] == kept, f"{name}: {code} {d}")
    missing = os.path.join(tmp, "FEHLT.FRM")
    code, d = dump(missing)
    expect(code == 1 and d["message"] == missing + " can not be read" and d["controls"] == [],
           f"missing file: {d}")
    code, d = dump(os.path.join(FX, "NAMES.FRM"))
    expect([c["name"] for c in d["controls"]] == ["Label1", "", "", "ZebEdit2", "ZebEdit1"],
           f"names {d}")

    # copy keeps every control and value; text and compile give the bytes back
    out = os.path.join(tmp, "COPY.FRM")
    r = run("form", "copy", os.path.join(FX, "ALL.FRM"), out)
    expect(r.returncode == 0, f"copy: {r.stderr}")
    expect(dump(out)[1] == dump(os.path.join(FX, "ALL.FRM"))[1], "copy keeps every control and value")
    txt = os.path.join(tmp, "COPY.TXT")
    r = run("form", "text", out)
    with open(txt, "wb") as f:
        f.write(r.stdout)
    back = os.path.join(tmp, "BACK.FRM")
    r = run("form", "compile", txt, back)
    expect(r.returncode == 0, f"compile: {r.stderr}")
    with open(out, "rb") as a, open(back, "rb") as b:
        expect(a.read() == b.read(), "text and compile give the same bytes")
    with open(txt, "w") as f:
        f.write("object A: TLabel\n  Caption = 'offen\nend\n")
    r = run("form", "compile", txt, back)
    expect(r.returncode == 1 and b"line 2" in r.stderr, f"compile error: {r.stderr}")

    # auto: the automatic form of a table, with the display label of the settings file
    table = os.path.join(tmp, "KUNDEN.DBF")
    r = run("create", table, "--kind", "2", "NAME:C:30", "GEBDAT:D", "AKTIV:L", "NOTIZ:M", "PLZ:C:5")
    expect(r.returncode == 0, f"create: {r.stderr}")
    with open(os.path.join(tmp, "KUNDEN.INI"), "wb") as f:
        f.write("[Fields]\r\nPLZ=Postleitzahl|||\r\n".encode("cp1252"))
    frm = os.path.join(tmp, "KUNDEN.FRM")
    r = run("form", "auto", table, frm)
    expect(r.returncode == 0, f"auto: {r.stderr}")
    code, d = dump(frm)
    names = [c["name"] for c in d["controls"]]
    expect(code == 0 and names == ["Label1", "Label2", "Label3", "Label4", "Label5", "ZebEdit1",
                                   "ZebEdit2", "ZebCheckBox1", "ZebMemo1", "ZebEdit3"], f"auto {names}")
    props = {c["name"]: c["properties"] for c in d["controls"]}
    expect(props["Label5"]["Caption"] == "Postleitzahl:" and props["Label5"]["Top"] == 148,
           f"label {props['Label5']}")
    expect(props["ZebEdit1"]["Width"] == 278 and props["ZebEdit3"]["Width"] == 53, "widths")

    r = run("form", "dump", frm, "--xml")
    expect(r.returncode == 2, "unknown option")

if failures:
    sys.exit(1)
print("form cli: all checks passed")
