// Full-text commands of tabulon-cli: fts build, fts search, fts check.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/CodePage.h"
#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"

namespace tabulon::cli {
namespace {

using engine::Table;
using fulltext::FullTextIndex;

// Implements the fts subcommands against the full-text index file whose path indexPathFor derives
// from the table path: build writes it, search and check open it read-only. search joins the
// words, converts them to CP1252, hands them to the index and checks each candidate record against
// its current text before printing it. check runs the index's own consistency check and compares
// entries with the table only when that finds nothing. Both go on when open reports kDamaged;
// every other failure goes to reportIndexError.
constexpr const char* kUsage = "tabulon-cli fts build TABLE | fts search TABLE WORDS... | "
                               "fts check TABLE";

int usage() {
    std::fprintf(stderr, "Usage: %s\n", kUsage);
    return kExitUsage;
}

// Always returns kExitError; the rebuild hint is added only for kDamaged.
int reportIndexError(const FullTextIndex& index, int rc) {
    std::fprintf(stderr, "%s\n", index.lastError().c_str());
    if (rc == FullTextIndex::kDamaged)
        std::fprintf(stderr, "The full-text index is damaged (%d); rebuild it with fts build.\n",
                     rc);
    return kExitError;
}

int build(const std::string& tablePath) {
    auto table = Table::open(tablePath, engine::ShareMode::ReadOnly);
    FullTextIndex index;
    const std::string path = fulltext::indexPathFor(table->path());
    int rc = fulltext::buildIndex(*table, index, path);
    if (rc != FullTextIndex::kOk) return reportIndexError(index, rc);
    std::printf("%d records indexed: %s\n", index.numRecs(), path.c_str());
    return kExitOk;
}

// Record numbers whose current text holds all words, as the search window finds them.
int search(const std::string& tablePath, const std::vector<std::string>& wordArgs) {
    auto table = Table::open(tablePath, engine::ShareMode::ReadOnly);
    FullTextIndex index;
    int rc = index.open(fulltext::indexPathFor(table->path()), FullTextIndex::Mode::ReadOnly);
    // A damaged index is still searched; each hit is verified against the record's text below.
    if (rc == FullTextIndex::kOk || rc == FullTextIndex::kDamaged) {
        fulltext::attachTable(index, *table);
        std::string words;
        for (const std::string& w : wordArgs)
            words += w + " ";
        // The shell speaks UTF-8, the index Windows-1252.
        words = engine::convertCodePage(words, "UTF-8", "CP1252");
        // A failure here, including one after a damaged open, is reported through
        // reportIndexError.
        rc = index.setWords(words);
        if (rc == FullTextIndex::kOk) {
            const uint32_t count = table->recordCount();
            int found = 0;
            // nextRec yields record numbers until it returns a value below 1.
            for (int r = index.nextRec(); r >= 1; r = index.nextRec()) {
                // Numbers beyond the table's current record count are skipped, since go would need
                // a record that exists.
                if (static_cast<uint32_t>(r) > count) continue;
                table->go(static_cast<uint32_t>(r));
                // Only records whose current index text still holds the words are printed, so
                // stale entries are dropped.
                if (!FullTextIndex::verify(fulltext::recordIndexText(*table), words)) continue;
                std::printf("%d\n", r);
                ++found;
            }
            // No verified hit gives kExitFault.
            return found > 0 ? kExitOk : kExitFault;
        }
    }
    return reportIndexError(index, rc);
}

int check(const std::string& tablePath) {
    auto table = Table::open(tablePath, engine::ShareMode::ReadOnly);
    FullTextIndex index;
    int rc = index.open(fulltext::indexPathFor(table->path()), FullTextIndex::Mode::ReadOnly);
    if (rc != FullTextIndex::kOk && rc != FullTextIndex::kDamaged)
        return reportIndexError(index, rc);
    std::vector<std::string> faults = index.check();
    // The comparison with the table runs only when the index's own check reports no faults.
    if (faults.empty()) faults = fulltext::compareWithTable(*table, index);
    for (const std::string& f : faults)
        std::printf("%s\n", f.c_str());
    if (!faults.empty()) return kExitFault;
    std::printf("OK: %d records, every entry equals its record.\n", index.numRecs());
    return kExitOk;
}

int cmdFts(const std::vector<std::string>& args) {
    // Each subcommand needs at least its table argument.
    if (args.size() < 2) return usage();
    const std::string& what = args[0];
    // build and check take exactly the table; search needs at least one word after it, otherwise
    // usage is printed.
    if (what == "build" && args.size() == 2) return build(args[1]);
    if (what == "check" && args.size() == 2) return check(args[1]);
    if (what == "search" && args.size() >= 3)
        return search(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    return usage();
}

} // namespace

TABULON_CLI_COMMAND("fts",
                    "fts build TABLE                  build the full-text index (.IA) anew\n"
                    "fts search TABLE WORDS...        records holding all words (verified)\n"
                    "fts check TABLE                  index against the table's current texts",
                    cmdFts);

} // namespace tabulon::cli
