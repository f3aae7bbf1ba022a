#pragma once
// Exact word test on a record's raw index text, fast enough to run over every
// record of a table: the text is given in pieces (the raw record cut at its
// first zero byte, then each memo text), and the matcher applies the flattening
// (NUL and LF left out, CR read as a blank) and the folding of foldText() as it
// goes, so no folded copy is ever built. The result equals
// FullTextIndex::verify() on the joined, flattened text.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulon::fulltext {

struct WordBlockTests; // what the block scan tests for one word

class WordMatcher {
public:
    // Folded words (splitWords); a matcher without words matches nothing.
    explicit WordMatcher(std::vector<std::string> foldedWords);
    // true when every word occurs in the text the pieces make up.
    bool matches(const std::vector<std::string_view>& pieces) const;
    bool empty() const { return words_.empty(); }
    // The records of a block of `count` records of `size` bytes each, whose
    // texts are the records alone (cut at their first zero byte): `found`
    // gets the (0-based, ascending) numbers of those holding every word. The
    // same as matches() on each, at memory speed. With `order` the words go
    // in that order; an empty one is filled from this block (fewest hits
    // first) for the blocks after it.
    void scanRecords(const char* block, size_t size, size_t count, std::vector<uint32_t>& found,
                     std::vector<size_t>* order = nullptr) const;

    // Scans in steps of 64, 32 or 16 bytes, at most as wide as the processor
    // allows (the widest is the default); gives the previous width. For tests
    // of each.
    static size_t setScanWidth(size_t bytes);

private:
    static constexpr size_t kFewHighLeads = 4; // ranges
    struct Word {
        std::string text;
        // Bytes that can carry the word's first folded character. ASCII bytes
        // fold to ASCII, so below 0x80 only the character itself (in either
        // case) leads, which the vector scan finds together with every byte
        // from 0x80 up; the table then decides.
        int asciiLead = -1;   // (first character | 0x20) when it is ASCII
        int asciiSecond = -1; // the same of the second character
        std::array<bool, 256> lead{};
        // The lead bytes from 0x80 up as a few ranges of (byte | 0x20), which
        // puts capitals and small letters together (most words have none,
        // while umlauts are frequent): the scan then tests the ranges instead
        // of stopping at every such byte. Empty with fewHighLeads false when
        // they are too scattered.
        std::vector<std::pair<unsigned char, unsigned char>> highRanges;
        bool fewHighLeads = false;
        // A lead byte from 0x80 up must be followed by one that may carry the
        // second character (as an ASCII lead must), unless one such byte
        // folds to the first two (ä to "ae").
        bool highNeedsNext = false;
        // The first two characters lie inside the byte's own fold (ä holds
        // "ae"), or the fold ends with the first character and the next byte's
        // fold must start with the second.
        std::array<bool, 256> inside{}, endsWithFirst{}, startsWithSecond{};
        // Bytes that may follow an ASCII lead byte: the second character in
        // either case, or a byte from 0x80 up, LF or NUL (for the vector scan).
        std::array<bool, 256> nextOk{};
        // Words of three or more printable ASCII characters: the first (up to)
        // eight folded, the case bit of each letter among them, and the bytes
        // compared; fastBytes 0 for other words.
        size_t fastBytes = 0;
        uint64_t fastText = 0, fastCase = 0, fastMask = 0;
        // What the block scan tests (filled once, shared by copies), and how
        // many bytes from a place its sure marks cover (0: none).
        std::shared_ptr<const WordBlockTests> block;
        size_t sureBytes = 0;
    };
    std::vector<Word> words_;
    class LeadScan;
    struct BlockBits;

    bool contains(const Word& w, const std::vector<std::string_view>& pieces) const;
    bool contains(const LeadScan& scan, const Word& w,
                  const std::vector<std::string_view>& pieces) const;
    bool hitAt(const Word& w, const std::vector<std::string_view>& pieces, size_t piece,
               size_t pos) const;
    bool matchAt(const Word& w, const std::vector<std::string_view>& pieces, size_t piece,
                 size_t pos) const;
    static std::shared_ptr<const WordBlockTests> blockTests(const Word& w);
    // Marks a word's places in a block; true when it holds a zero byte.
    static bool markBlock(const Word& word, const unsigned char* data, size_t end, BlockBits& bits);
    bool hitInBlock(const Word& w, const uint64_t* cand, const char* block, size_t start,
                    size_t length, std::vector<std::string_view>& pieces) const;
};

} // namespace tabulon::fulltext
