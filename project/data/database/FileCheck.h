#pragma once

#include "util/StringView.h"

#include <string>

// What SQLite's check finds of a database file, through a connection of its own that only reads:
// a second look at a file whose content SQLite found wrong, apart from what a connection already
// open on it keeps in its cache.
struct FileCheck {
    enum class Finding { sound, damaged, unreadable };
    // How far the check reads: the pages' structure (PRAGMA quick_check), which is fast enough
    // for a whole file at every start; or that and every index against its table's rows (PRAGMA
    // integrity_check), which finds what a statement meets as damage where the structure is
    // sound (a row its index does not hold), at the cost of reading the file's tables whole.
    enum class Depth { structure, indexes };
    Finding finding;
    // The check's first line ("ok", or the first fault found), or SQLite's error.
    std::string said;
};

// The check of the file at `path`; it creates no file and writes none. A check that SQLite
// itself stops as damage (SQLITE_CORRUPT, SQLITE_NOTADB), or whose faults are all of the
// content, finds the file damaged; one that fails otherwise (an I/O error, a lock, a file that
// cannot be opened), or that names a page whose read the storage failed, finds it unreadable.
FileCheck checkFile(HL::CStringView path, FileCheck::Depth depth);

// Whether the result of a call is SQLite's word that a file's content is wrong (SQLITE_CORRUPT,
// SQLITE_NOTADB, any of their extended codes), not that it could not be read.
bool isDamageReport(int result);
