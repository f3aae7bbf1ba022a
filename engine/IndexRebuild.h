#pragma once
// Rebuilding all indexes of a table from a list of definitions. The new files
// are written beside the old ones under temporary names while the table is
// open; only after every index was built and the table was closed do they
// replace the old files, so a failure or a cancel keeps the old indexes.
#include <string>
#include <vector>

#include "engine/Table.h"

namespace tabulon::engine {

struct IndexDefinition {
    std::string name; // NTX: the index file (in the table's folder unless it has one); else the tag
    std::string key;
    std::string forExpr;
    bool unique = false;
    bool descending = false;
};

class IndexRebuild {
public:
    // oldNtxFiles: the index files an NTX table uses now; they go when the new
    // files are put in place. Ignored for the compound kinds.
    IndexRebuild(Table& table, std::vector<std::string> oldNtxFiles);
    ~IndexRebuild(); // removes temporary files that were not put in place (table may be closed)
    IndexRebuild(const IndexRebuild&) = delete;
    IndexRebuild& operator=(const IndexRebuild&) = delete;

    // The compound file the tags go into ("" for NTX tables).
    const std::string& compoundPath() const { return compound_; }
    // Where an NTX definition's file ends up.
    std::string ntxPath(const std::string& name) const;

    // Builds one index into its temporary file; the table must be open
    // exclusively. Errors (and exceptions thrown by the progress hook) leave
    // the old files as they are.
    void build(const IndexDefinition& definition);
    // Lets the table go of the temporary files, before it is closed.
    void release();
    // With the table closed: puts the new files in place, removes the old
    // ones that were not replaced, and sets the table's production flag to
    // match (set when a compound file with tags exists, cleared otherwise).
    void commit();
    // Lets the table go of the temporary files (it must still be open) and removes them.
    void discard();

private:
    std::string uniqueTemp(const std::string& finalPath);

    Table* table_;
    std::string tablePath_;
    TableType type_;
    std::vector<std::string> oldNtx_;
    std::string compound_, compoundTemp_;
    bool compoundBuilt_ = false;
    struct Built {
        std::string temp, final;
    };
    std::vector<Built> ntx_;
    std::vector<std::string> temps_; // every temporary name handed out
    bool released_ = false;
};

} // namespace tabulon::engine
