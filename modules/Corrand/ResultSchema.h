// The tables of the result file and the versions of their layout: what ResultDatabase.cpp creates
// and what ResultDatabaseUpgrade.cpp converts an earlier file to. Only the store's own files
// include it.
#pragma once

#include <cstdint>

namespace corrand {

// The folders in one folder, in key order: a folder's listing of folders is an index range read
// from its first row, however many rows the folder holds. Only folders are in the index: a
// folder's files lie in its own key range between the subtrees of its folders, and are listed by
// reading that range and passing over those subtrees. So a scan, whose rows are nearly all
// files', writes an index entry for a folder only.
#define CHILD_INDEX_SQL "CREATE INDEX IF NOT EXISTS node_folders ON node(pkey) WHERE kind=1"

// "RVDC" in the database header, so a file of another program is never taken for ours.
const int32_t RESULT_STORE_APPLICATION_ID = 0x52564443;
// Raised whenever the tables change meaning; an older file is then replaced, not misread.
// Version 2: runs count sectors of the scanned volume, no longer of its first disk.
// Version 4: the table "identity" (what identified each result's disk). A version 3 file is the
// same without it.
// Version 5: tick states are key ranges (the table "tick"), every row holds the files and bytes
// before it in its volume (cfiles, cbytes, cbytesh) in place of its ticked counts, and the index
// of children holds folders only (node_folders, in place of node_children). Files of
// versions 3 and 4 are converted when opened (ResultDatabaseUpgrade.cpp): their results and
// tick states are kept, and those of version 3 are the ones stored before disks were identified.
const int32_t RESULT_STORE_SCHEMA_VERSION = 5;
const int32_t RESULT_STORE_SCHEMA_WITH_ROW_TICKS = 4;
const int32_t RESULT_STORE_SCHEMA_WITHOUT_IDENTITY = 3;

#define TICK_TABLE_SQL                                                                                                 \
    "CREATE TABLE tick("                                                                                               \
    "  first INTEGER PRIMARY KEY," /* key of the range's first row */                                                  \
    "  last INTEGER NOT NULL)"     /* key of its last row, in the same volume */

// What the scan found unreadable on each disk (UnreadableStretches.h). Added after version 5 was
// fixed: a file of version 5 without it gets it when opened, and a program that knows nothing of
// it leaves it alone.
#define UNREADABLE_TABLE_SQL                                                                                           \
    "CREATE TABLE IF NOT EXISTS unreadable("                                                                           \
    "  disk INTEGER NOT NULL,"  /* the disk number of the scan */                                                      \
    "  first INTEGER NOT NULL," /* first unreadable 512-byte sector */                                                 \
    "  end INTEGER NOT NULL,"   /* the sector after the stretch */                                                     \
    "  PRIMARY KEY(disk, first))"

#define IDENTITY_TABLE_SQL                                                                                             \
    "CREATE TABLE identity("                                                                                           \
    "  vol INTEGER PRIMARY KEY,"  /* the volume number */                                                              \
    "  path BLOB NOT NULL,"       /* the disk's backing path, UTF-8 */                                                 \
    "  sectors INTEGER NOT NULL," /* its size in 512-byte sectors, 0 when it did not say */                            \
    "  samples BLOB)"             /* (sector, hash) pairs, u64 little-endian each */

} // namespace corrand
