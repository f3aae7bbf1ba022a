/*
 * Generates the fixed contents of the synthetic table BIG that the benchmarks share. Every field
 * value of record r comes from workloadHash(r, k), with its own k per field, so repeating these
 * formulas gives the same table and the same seek targets. bigFields gives the layout.
 * putBigRecord writes one record's values into the current record in that field order. The name
 * and city lists are indexed by the hash modulo their sizes.
 */
#pragma once
// The synthetic table BIG of the workload description, shared by the
// benchmarks: the hash h(r, k), the name, first-name and city lists
// (Windows-1252 bytes) and the five field values of record r.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Date.h"
#include "engine/Table.h"

namespace tabulon::bench {

// Two xor-shift-and-multiply rounds on a linear mix of r and k, in unsigned 32-bit arithmetic that
// wraps; r = 1, k = 1 starts from 131 + 7919 + 12345 = 20395. The field values use k = 1 to 5, and
// the benchmarks' own picks use other values of k.
inline uint32_t workloadHash(uint32_t r, uint32_t k) {
    uint32_t x = r * 131u + k * 7919u + 12345u;
    x = ((x >> 16) ^ x) * 73244475u;
    x = ((x >> 16) ^ x) * 73244475u;
    return (x >> 16) ^ x;
}

// \x66 and \x64 spell "f" and "d" where a plain letter would extend the escape.
inline const char* const kBigSurnames[40] = {"M\xFCller",
                                             "Schmidt",
                                             "Schneider",
                                             "Fischer",
                                             "Weber",
                                             "Meyer",
                                             "Wagner",
                                             "Becker",
                                             "Schulz",
                                             "Hoffmann",
                                             "Sch\xE4\x66\x65r",
                                             "Koch",
                                             "Bauer",
                                             "Richter",
                                             "Klein",
                                             "Wolf",
                                             "Schr\xF6\x64\x65r",
                                             "Neumann",
                                             "Schwarz",
                                             "Zimmermann",
                                             "Braun",
                                             "Kr\xFCger",
                                             "Hofmann",
                                             "Hartmann",
                                             "Lange",
                                             "Schmitt",
                                             "Werner",
                                             "Schmitz",
                                             "Krause",
                                             "Meier",
                                             "Lehmann",
                                             "Schmid",
                                             "Schulze",
                                             "Maier",
                                             "K\xF6hler",
                                             "Herrmann",
                                             "K\xF6nig",
                                             "Walter",
                                             "Mayer",
                                             "Huber"};
// 30 first names and 20 cities, the divisors used in bigName and bigCity.
inline const char* const kBigFirstNames[30] = {
    "Hans",      "Peter",   "Klaus",    "J\xFCrgen", "Anna",  "Maria",  "Ursula",   "G\xFCnter",
    "Sabine",    "J\xF6rg", "K\xE4the", "Renate",    "Helga", "Uwe",    "Bj\xF6rn", "S\xF6ren",
    "Stefan",    "Thomas",  "Michael",  "Andreas",   "Petra", "Monika", "Frank",    "Karin",
    "B\xE4rbel", "Dieter",  "Gerd",     "Heike",     "Erika", "Lutz"};
inline const char* const kBigCities[20] = {
    "Berlin",   "Hamburg",  "M\xFCnchen", "K\xF6ln",   "Frankfurt", "Stuttgart", "D\xFCsseldorf",
    "Leipzig",  "Dortmund", "Essen",      "Bremen",    "Dresden",   "Hannover",  "N\xFCrnberg",
    "Duisburg", "Bochum",   "Wuppertal",  "Bielefeld", "Bonn",      "M\xFCnster"};

// Field values of record r (names and cities not padded).
inline std::string bigName(uint32_t r) {
    // Surname, comma, space, first name; the longest pairing is 10 + 2 + 7 = 19 bytes, within
    // NAME's 20 characters.
    return std::string(kBigSurnames[workloadHash(r, 1) % 40]) + ", " +
           kBigFirstNames[workloadHash(r, 2) % 30];
}
// The longest city is 10 bytes, within ORT's 15.
inline std::string bigCity(uint32_t r) {
    return kBigCities[workloadHash(r, 3) % 20];
}
inline double bigAmount(uint32_t r) {
    // hash % 2,000,000 is 0 to 1,999,999; minus 500,000 and divided by 100, this gives -5000.00 to
    // 14999.99 in steps of 0.01, within BETRAG's N10.2.
    return (static_cast<double>(workloadHash(r, 4) % 2000000u) - 500000.0) / 100.0;
}
inline int32_t bigDate(uint32_t r) {
    // 0 to 26,999 days after the day number julianFromYmd gives for 1950, 1, 1.
    return engine::julianFromYmd(1950, 1, 1) + static_cast<int32_t>(workloadHash(r, 5) % 27000u);
}

// ID N8, NAME C20, ORT C15, BETRAG N10.2, DATUM D.
inline std::vector<engine::FieldSpec> bigFields() {
    // Field numbers 1 to 5, in this order, are the ones putBigRecord writes.
    return {{"ID", 'N', 8, 0},
            {"NAME", 'C', 20, 0},
            {"ORT", 'C', 15, 0},
            {"BETRAG", 'N', 10, 2},
            {"DATUM", 'D', 8, 0}};
}

// Sets the five fields of the current (appended) record to those of record r.
inline void putBigRecord(engine::Table& t, uint32_t r) {
    // Writes without committing; callers decide whether to commit each record.
    t.putNumber(1, r);
    t.putString(2, bigName(r));
    t.putString(3, bigCity(r));
    t.putNumber(4, bigAmount(r));
    t.putDate(5, bigDate(r));
}

} // namespace tabulon::bench
