#!/usr/bin/env python3
"""Writes the sample tables of examples/ with tabulon-cli.

KUNDEN.DBF  FoxPro table with FPT memo, Windows-1252, 200 customers
ARTIKEL.DBF dBase III+ table with DBT memo, 60 articles

Usage: examples/make-examples.py [path/to/tabulon-cli]
The data come from a fixed seed, so the files are the same on every run
(apart from the header's date of last update).
"""
import os
import random
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
cli = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "tabulon-cli")
rnd = random.Random(1958)

VORNAMEN = ["Jürgen", "Anna", "Klaus", "Märta", "Sören", "Ute", "Hans-Peter", "Grete", "Björn", "Lena",
            "Özlem", "Fritz", "Käthe", "Ingrid", "Matthias", "Sabine", "Günther", "Heike", "Jörg", "Renée"]
NACHNAMEN = ["Müller", "Schäfer", "Weiß", "Groß", "Köhler", "Bäcker", "Schröder", "Fuchs", "Krüger", "Hoffmann",
             "Meier", "Strauß", "Jäger", "Lindemann", "Wolff", "Zimmermann", "Böhm", "Vogt", "Öztürk", "Braun"]
ORTE = [("10115", "Berlin"), ("20095", "Hamburg"), ("80331", "München"), ("50667", "Köln"),
        ("60311", "Frankfurt am Main"), ("70173", "Stuttgart"), ("40213", "Düsseldorf"), ("04109", "Leipzig"),
        ("01067", "Dresden"), ("90402", "Nürnberg"), ("28195", "Bremen"), ("30159", "Hannover"),
        ("48143", "Münster"), ("79098", "Freiburg im Breisgau"), ("97070", "Würzburg")]
STRASSEN = ["Hauptstraße", "Schloßallee", "Am Mühlbach", "Gartenweg", "Lindenstraße", "Bahnhofstraße",
            "Königsplatz", "Fährstraße", "Ölmühlenweg", "Birkenhöhe"]
NOTIZEN = ["Zahlt immer pünktlich.", "Wünscht Rückruf am Vormittag.", "Liefert über die Hintertür.",
           "Rabatt von 3 % vereinbart.", "Neukunde aus der Messe in Köln.",
           "Bestellt meist größere Mengen; Lieferschein doppelt.", "Ansprechpartnerin im Einkauf: Frau Groß.",
           "Mahnung vom März erledigt.", ""]


def run(*args):
    subprocess.run([cli, *args], check=True, stdout=subprocess.DEVNULL)


def kunden():
    path = os.path.join(here, "KUNDEN.DBF")
    for f in ("KUNDEN.DBF", "KUNDEN.FPT"):
        if os.path.exists(os.path.join(here, f)):
            os.remove(os.path.join(here, f))
    run("create", path, "--kind", "2", "--mark", "0x03",
        "KUNDENNR:N:6", "NAME:C:30", "VORNAME:C:20", "STRASSE:C:30", "PLZ:C:5", "ORT:C:25",
        "TELEFON:C:20", "GEBDAT:D", "AKTIV:L", "KREDIT:N:10:2", "NOTIZ:M", "LAST_EDIT:C:20")
    for i in range(1, 201):
        plz, ort = rnd.choice(ORTE)
        y, m, d = rnd.randint(1940, 2004), rnd.randint(1, 12), rnd.randint(1, 28)
        notiz = rnd.choice(NOTIZEN)
        if i % 17 == 0:
            notiz = "\r\n".join(rnd.choice(NOTIZEN[:-1]) for _ in range(12))  # spans several blocks
        fields = [f"KUNDENNR={i}", f"NAME={rnd.choice(NACHNAMEN)}", f"VORNAME={rnd.choice(VORNAMEN)}",
                  f"STRASSE={rnd.choice(STRASSEN)} {rnd.randint(1, 140)}", f"PLZ={plz}", f"ORT={ort}",
                  f"TELEFON=0{rnd.randint(30, 999)} {rnd.randint(100000, 9999999)}",
                  f"GEBDAT={d:02d}.{m:02d}.{y}", f"AKTIV={'T' if rnd.random() < 0.8 else 'F'}",
                  f"KREDIT={rnd.choice([0, 500, 1000, 2500, 5000, 10000, 25000])}"]
        if notiz:
            fields.append(f"NOTIZ={notiz}")
        run("append", path, *fields)
    for recno in (13, 77, 150):
        run("delete", path, "--recno", str(recno))


def artikel():
    path = os.path.join(here, "ARTIKEL.DBF")
    for f in ("ARTIKEL.DBF", "ARTIKEL.DBT"):
        if os.path.exists(os.path.join(here, f)):
            os.remove(os.path.join(here, f))
    run("create", path, "--kind", "1", "--mark", "0x03", "ARTNR:C:8", "BEZEICH:C:40", "PREIS:N:10:2", "BESTAND:N:6",
        "EINGANG:D", "BESCHREIB:M")
    dinge = ["Schraube", "Dübel", "Mutter", "Unterlegscheibe", "Nagel", "Winkel", "Scharnier", "Haken",
             "Kabelbinder", "Schlauchschelle"]
    for i in range(1, 61):
        ding = rnd.choice(dinge)
        y, m, d = rnd.randint(2019, 2026), rnd.randint(1, 12), rnd.randint(1, 28)
        text = f"{ding}, verzinkt, Größe {rnd.randint(3, 12)} mm. Packung zu {rnd.choice([10, 50, 100])} Stück."
        run("append", path, f"ARTNR=A{i:05d}", f"BEZEICH={ding} {rnd.randint(3, 12)} mm",
            f"PREIS={rnd.randint(5, 5000) / 100:.2f}", f"BESTAND={rnd.randint(0, 900)}",
            f"EINGANG={d:02d}.{m:02d}.{y}", f"BESCHREIB={text}")


if __name__ == "__main__":
    kunden()
    artikel()
