#!/usr/bin/env python3
"""Reads a converted table with dbfread and compares every live record with
what independent readers reported for the source (its *.expected.json).
Prints the differences; exit status 0 when there are none."""
import base64
import datetime
import json
import re
import sys

from dbfread import DBF


def norm(value):
    if isinstance(value, dict) and "base64" in value:
        return base64.b64decode(value["base64"])
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    if isinstance(value, str):
        return value.rstrip(" \x00")
    return value


def same(expected, got):
    e, g = norm(expected), norm(got)
    if e in (None, "", b"") and g in (None, "", b""):
        return True
    if isinstance(e, bytes) and isinstance(g, str):
        g = g.encode("latin-1", "replace")
    if isinstance(e, (int, float)) and isinstance(g, (int, float)) and not isinstance(e, bool):
        return abs(e - g) <= 1e-9 * max(1.0, abs(e))
    if isinstance(e, str) and isinstance(g, str) and re.match(r"\d{4}-\d\d-\d\dT\d\d:", e):
        # A time stamp the target level has no type for arrives as text "dd.mm.yyyy hh:mm:ss".
        m = re.fullmatch(r"(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d)", g)
        return bool(m) and e[:19] == f"{m[3]}-{m[2]}-{m[1]}T{m[4]}:{m[5]}:{m[6]}"
    return e == g


def main():
    target, expected_path = sys.argv[1], sys.argv[2]
    expected = json.load(open(expected_path, encoding="utf-8"))
    names = [f["name"] for f in expected["fields"] if f["type"] != "0"]
    skip = set(sys.argv[3].split(",")) if len(sys.argv) > 3 and sys.argv[3] else set()
    table = DBF(target, encoding=expected.get("encoding") or "cp1252", raw=False,
                char_decode_errors="replace", ignore_missing_memofile=False)
    got = list(table)
    live = [r for r in expected["records"] if not r["deleted"]]
    problems = []
    if len(got) != len(live):
        problems.append(f"records: expected {len(live)}, got {len(got)}")
    lower = {k.lower(): k for k in table.field_names}
    for n, (r, g) in enumerate(zip(live, got), 1):
        for name, value in zip(names, r["values"]):
            if name.lower() in skip:
                continue
            key = lower.get(name.lower()[:10]) or lower.get(name.lower())
            if key is None:
                problems.append(f"field {name} missing")
                continue
            if not same(value, g[key]):
                problems.append(f"record {n} field {name}: expected {value!r:.60}, got {g[key]!r:.60}")
    for p in problems[:20]:
        print(p)
    print(f"{len(got)} records compared, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
