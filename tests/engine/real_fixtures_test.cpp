// Every table that other software wrote reads with the contents independent
// readers report for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/CodePage.h"
#include "engine/Date.h"
#include "engine/Table.h"

using namespace tabulon::engine;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> expectedFiles() {
    std::vector<fs::path> out;
    fs::path root = TABULON_FIXTURES_REAL;
    // A missing fixture folder yields no paths, so the suite gets no instances instead of failing.
    if (!fs::exists(root)) return out;
    // Only files whose names end in the 14-character suffix ".expected.json" are kept; each
    // describes one table next to it.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().size() > 14 &&
            e.path().string().substr(e.path().string().size() - 14) == ".expected.json")
            out.push_back(e.path());
    // Sorting fixes the order of the generated test instances, which directory iteration does not.
    std::sort(out.begin(), out.end());
    return out;
}

std::string base64Decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits starts at -8 so a byte is emitted only once at least 8 bits are pending: after "T" bits
    // is -2, after "Q" it is 4 and val 1232 yields 1232>>4 = 77, 'M'.
    int val = 0, bits = -8;
    for (char c : in) {
        auto p = chars.find(c);
        // Padding '=', line breaks and any other character outside the standard alphabet are
        // skipped, so trailing padding never produces bytes.
        if (p == std::string::npos) continue;
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

std::string hexOf(std::string_view s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        // Each byte becomes two lower-case hex digits; the 4-byte buffer holds them plus the
        // terminator.
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string toUtf8(const std::string& bytes, const std::string& encoding) {
    const char* cp = codePageByName(encoding);
    // Unknown encodings and plain ASCII are both read as CP1252, so bytes above 127 still convert.
    if (!cp || std::string(cp) == "ASCII") cp = "CP1252";
    return convertCodePage(bytes, cp, "UTF-8");
}

std::string isoDate(int32_t jd) {
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Values that the expected files report wrongly, with the proof in raw bytes.
struct KnownDifference {
    const char* file;
    uint32_t recno;
    const char* field;
    const char* rawHex; // what the record holds
    const char* why;
};
// An entry with a null file never matches, since isKnown checks k.file before comparing.
const KnownDifference kKnown[] = {
    {nullptr, 0, nullptr, nullptr, nullptr},
};

bool isKnown(const std::string& file, uint32_t recno, const std::string& field, const std::string& rawHex) {
    // A match needs the file name as a substring of the table path, the same record number and
    // field name, and the exact raw bytes, so a changed record reports again.
    for (const auto& k : kKnown)
        if (k.file && file.find(k.file) != std::string::npos && k.recno == recno && field == k.field &&
            rawHex == k.rawHex)
            return true;
    return false;
}

bool sameName(const std::string& a, const std::string& b) {
    // Sizes are compared first so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

class RealFixture : public ::testing::TestWithParam<fs::path> {};

TEST_P(RealFixture, ReadsWhatIndependentReadersReport) {
    std::ifstream in(GetParam());
    json exp = json::parse(in);
    // The table name in the expected file is relative to that file's folder; without an "encoding"
    // key CP1252 is assumed.
    fs::path table = GetParam().parent_path() / exp["file"].get<std::string>();
    std::string encoding = exp.value("encoding", "cp1252");
    SCOPED_TRACE(table.string());

    std::unique_ptr<Table> t;
    ASSERT_NO_THROW(t = Table::open(table.string(), ShareMode::ReadOnly)) << table;

    const auto& hdr = exp["header"];
    EXPECT_EQ(t->recordCount(), hdr["record_count"].get<uint32_t>());
    EXPECT_EQ(t->headerLength(), hdr["header_length"].get<uint32_t>());
    EXPECT_EQ(t->recordSize(), hdr["record_length"].get<uint32_t>());

    const auto& fields = exp["fields"];
    // ASSERT stops here because the per-field loops below index both lists by the same position.
    ASSERT_EQ(static_cast<size_t>(t->fieldCount()), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = t->field(static_cast<int>(i + 1));
        // Names compare without case: one reader reports every name in lower case.
        EXPECT_TRUE(sameName(f.name, fields[i]["name"].get<std::string>()))
            << f.name << " / " << fields[i]["name"].get<std::string>();
        EXPECT_EQ(std::string(1, f.type), fields[i]["type"].get<std::string>());
        EXPECT_EQ(f.width, fields[i]["length"].get<uint32_t>()) << f.name;
        // Decimals are compared for every type except C.
        if (f.type != 'C') {
            EXPECT_EQ(f.decimals, fields[i]["decimals"].get<uint32_t>()) << f.name;
        }
    }

    // The counter spans all records, so one test reports at most 20 value mismatches and then
    // stops checking values.
    int mismatches = 0;
    for (const auto& rec : exp["records"]) {
        uint32_t recno = rec["recno"].get<uint32_t>();
        t->go(recno);
        ASSERT_FALSE(t->eof()) << "record " << recno;
        EXPECT_EQ(t->deleted(), rec["deleted"].get<bool>()) << "record " << recno;
        std::vector<std::string> nulls;
        // Fields named here must read as NULL whatever the values list holds for them.
        if (rec.contains("nulls_from_flags"))
            for (const auto& n : rec["nulls_from_flags"]) nulls.push_back(n.get<std::string>());
        const auto& values = rec["values"];
        for (size_t i = 0; i < values.size() && mismatches < 20; ++i) {
            int fn = static_cast<int>(i + 1);
            const auto& f = t->field(fn);
            const json& v = values[i];
            std::string raw(t->fieldRaw(fn));
            std::string where = "record " + std::to_string(recno) + " field " + f.name;
            bool ok = true;
            std::string ours;
            // Values the other reader could not decode are skipped rather than compared.
            if (v.is_object() && v.contains("unreadable_hex")) continue;
            if (std::find(nulls.begin(), nulls.end(), f.name) != nulls.end()) {
                ok = t->isNull(fn);
                // Only used in the failure message, which is printed only when isNull returned
                // false.
                ours = "not NULL";
            } else if (f.type == '0') {
                // Type '0' fields are compared only as raw bytes in hex.
                ok = v.is_object() && v["hex"].get<std::string>() == hexOf(raw);
                ours = hexOf(raw);
            } else if (f.isMemo() || f.type == 'W') {
                std::string m;
                try {
                    m = t->getMemo(fn);
                } catch (const EngineError& e) {
                    ours = std::string("error: ") + e.what();
                    ok = false;
                }
                if (ok) {
                    if (v.is_null()) ok = m.empty();
                    else if (v.is_object()) ok = base64Decode(v["base64"].get<std::string>()) == m;
                    else ok = toUtf8(m, encoding) == v.get<std::string>() || m == v.get<std::string>();
                    // php-xbase takes the length word of a dBase IV/7 memo block as the
                    // length of the data alone, so it reports 8 bytes past the value
                    // (the block's padding). The length includes the 8-byte block header.
                    if (!ok && t->memoFormat() == MemoFormat::Dbt4 &&
                        exp.value("reader", "").find("php-xbase") != std::string::npos) {
                        std::string e = v.is_object() ? base64Decode(v["base64"].get<std::string>())
                                                      : v.get<std::string>();
                        std::string u = v.is_object() ? m : toUtf8(m, encoding);
                        // For example a 10-byte memo passes when that reader reports 18 bytes
                        // starting with the same 10.
                        ok = e.size() == u.size() + 8 && e.compare(0, u.size(), u) == 0;
                    }
                    ours = m.substr(0, 80);
                }
            } else {
                switch (f.type) {
                case 'C': case 'V': case 'Q': {
                    std::string s = t->getString(fn);
                    if (f.type == 'C')
                        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
                    if (v.is_object() && v.contains("base64")) ok = base64Decode(v["base64"].get<std::string>()) == s;
                    else if (v.is_null()) ok = s.empty();
                    else ok = toUtf8(s, encoding) == v.get<std::string>();
                    ours = toUtf8(s, encoding);
                    break;
                }
                case 'N': case 'F': case 'B': case 'O': {
                    auto n = t->getNumber(fn);
                    if (v.is_null()) ok = !n;
                    else ok = n && std::fabs(*n - v.get<double>()) <= 1e-9 * std::max(1.0, std::fabs(*n));
                    ours = n ? std::to_string(*n) : "null";
                    break;
                }
                case 'I': case '+': {
                    auto n = t->getNumber(fn);
                    ok = n && v.is_number() && static_cast<int64_t>(*n) == v.get<int64_t>();
                    ours = n ? std::to_string(*n) : "null";
                    break;
                }
                case 'Y':
                    ours = t->getString(fn);
                    ok = v.is_string() && ours == v.get<std::string>();
                    break;
                case 'D': {
                    int32_t jd = t->getDate(fn);
                    // A Julian day of 0 stands for an empty date and prints as "null".
                    ours = jd ? isoDate(jd) : "null";
                    ok = v.is_null() ? jd == 0 : (jd != 0 && ours == v.get<std::string>());
                    break;
                }
                case 'L': {
                    auto l = t->getLogical(fn);
                    ok = v.is_null() ? !l : (l && *l == v.get<bool>());
                    ours = l ? (*l ? "true" : "false") : "null";
                    break;
                }
                case 'T': case '@': {
                    int32_t jd = t->getDate(fn);
                    std::string s = t->getString(fn); // dd.mm.yyyy hh:mm:ss
                    if (v.is_null()) {
                        ok = jd == 0;
                    } else {
                        std::string e = v.get<std::string>();
                        // Characters 11 to 18 of "dd.mm.yyyy hh:mm:ss" are the time, so ours has
                        // the form yyyy-mm-ddThh:mm:ss; a shorter string leaves only the date and
                        // the T.
                        ours = jd ? isoDate(jd) + "T" + (s.size() >= 19 ? s.substr(11, 8) : "") : "null";
                        // Only the first 19 characters of the expected text count, so fractions of
                        // seconds or a zone suffix are ignored.
                        ok = e.substr(0, 19) == ours;
                    }
                    break;
                }
                // Types not handled above are skipped without counting as mismatches.
                default: continue;
                }
            }
            // A difference is reported only when it is not listed in kKnown for these exact raw
            // bytes.
            if (!ok && !isKnown(table.string(), recno, f.name, hexOf(raw))) {
                ++mismatches;
                ADD_FAILURE() << where << ": expected " << v.dump().substr(0, 120) << ", read " << ours
                              << " (raw " << hexOf(raw).substr(0, 80) << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTables, RealFixture, ::testing::ValuesIn(expectedFiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             std::string n = info.param.parent_path().filename().string() + "_" +
                                             info.param.filename().string();
                             // Drops ".expected.json", so "dir/t.expected.json" becomes "dir_t";
                             // the loop then turns every other non-alphanumeric character into
                             // '_', because test names allow only letters, digits and underscores.
                             n = n.substr(0, n.size() - 14);
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
