// File-type numbers of carved files, shared by the carving, the tree of carved files and the
// extension maps of the FAT and NTFS readers: 0 "Raw" (no type), 1..72 the built-in types (one row
// each in include/BuiltinFileTypes.h), 1000..1999 user-defined types numbered at run time. The two
// tables are indexed by the number.
#pragma once

#include <cstdint>

#include "BuiltinFileTypes.h"

typedef int32_t FILE_TYPE_ID;

#define RVD_FILE_TYPE_ENUMERATOR(number, EXT, description, analyser, thenAnalyser) FILE_TYPE_##EXT = number,
enum : int32_t {
    FILE_TYPE_RAW = 0,
    RVD_BUILTIN_FILE_TYPES(RVD_FILE_TYPE_ENUMERATOR) FILE_TYPE_USER_FIRST = 1000,
    FILE_TYPE_USER_LAST = 1999,
    // Entries of each table; no number at or above it may index them.
    FILE_TYPE_TABLE_SIZE = 2000,
};
#undef RVD_FILE_TYPE_ENUMERATOR

const int FILE_TYPE_EXT_BYTES = 6;   // at most 5 upper-case characters and the terminator
const int FILE_TYPE_DESC_BYTES = 80; // English description and the terminator

// Preset rows 0..72; every other entry is empty (first byte 0). User-defined numbers have
// neither extension nor description here: the custom analyser keeps tables of its own.
extern const char g_szFileTypeExt[FILE_TYPE_TABLE_SIZE][FILE_TYPE_EXT_BYTES];
extern const char g_szFileTypeDesc[FILE_TYPE_TABLE_SIZE][FILE_TYPE_DESC_BYTES];

inline bool IsBuiltinFileType(int32_t nType)
{
    return nType >= FILE_TYPE_BUILTIN_FIRST && nType <= FILE_TYPE_BUILTIN_LAST;
}

inline bool IsFileTypeIndex(int32_t nType)
{
    return nType >= 0 && nType < FILE_TYPE_TABLE_SIZE;
}

// The preset row whose extension equals pszExtension (no dot; letter case ignored), or 0 ("Raw")
// when none does. Only rows 1..72 are searched.
FILE_TYPE_ID FindFileTypeByExtension(const char* pszExtension);
