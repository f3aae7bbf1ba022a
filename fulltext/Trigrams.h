#pragma once
// The tokenizer of the trigram index. A term is three folded characters (the
// Windows-1252 bytes of foldText()) and two bytes of a hash of them, which
// keep FTS5's collection of terms quick. Documents come in as the raw
// record text and are folded on the way; each record hands every trigram once
// (the index keeps no positions, so repeats add nothing), and none that holds
// a blank, a tab or a zero byte, since search words never do. Queries come in as UTF-8
// (the MATCH text) and give every trigram in order.
#include <cstdint>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tabulon::fulltext {

// The name the index's schema gives the tokenizer.
inline constexpr const char* kTrigramTokenizer = "folded_trigrams";

// Registers the tokenizer on a connection: every connection that touches the
// trigram index needs it. An SQLite result code.
int registerTrigramTokenizer(sqlite3* db);

// The distinct trigrams of a document as the tokenizer hands them to the
// index, each packed as (first << 16 | second << 8 | third), in the order of
// their first occurrence. Keeps its working storage between calls.
class TrigramSet {
public:
    const std::vector<uint32_t>& collect(std::string_view cp1252);

private:
    std::vector<uint32_t> found_, keys_, stamps_;
    uint32_t stamp_ = 0;
    unsigned bits_ = 0;
    bool insert(uint32_t code);
    void nextStamp();
    void resize(unsigned bits);
};

} // namespace tabulon::fulltext
