#include "FileTypeId.h"

#include <strings.h>

// Both tables are made from the one list of built-in types; every entry past it starts empty.
#define RVD_FILE_TYPE_EXT(number, EXT, description, analyser, thenAnalyser) #EXT,
const char g_szFileTypeExt[FILE_TYPE_TABLE_SIZE][FILE_TYPE_EXT_BYTES] = {"Raw",
                                                                         RVD_BUILTIN_FILE_TYPES(RVD_FILE_TYPE_EXT)};
#undef RVD_FILE_TYPE_EXT

// The descriptions name the type folders of the tree of carved files, letter for letter.
#define RVD_FILE_TYPE_DESC(number, EXT, description, analyser, thenAnalyser) description,
const char g_szFileTypeDesc[FILE_TYPE_TABLE_SIZE][FILE_TYPE_DESC_BYTES] = {"Raw",
                                                                           RVD_BUILTIN_FILE_TYPES(RVD_FILE_TYPE_DESC)};
#undef RVD_FILE_TYPE_DESC

FILE_TYPE_ID FindFileTypeByExtension(const char* pszExtension)
{
    if (pszExtension == nullptr || pszExtension[0] == 0)
        return FILE_TYPE_RAW;
    for (FILE_TYPE_ID nType = FILE_TYPE_BUILTIN_FIRST; nType <= FILE_TYPE_BUILTIN_LAST; ++nType) {
        if (strcasecmp(g_szFileTypeExt[nType], pszExtension) == 0)
            return nType;
    }
    return FILE_TYPE_RAW;
}
