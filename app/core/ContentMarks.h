// What the window says of a found file whose bytes the scan could not vouch for: the marks the
// result store keeps with it (STORED_FILE_* of ResultStoreAccess.h), in the words the copy-out
// uses for the same file, so that the result page, the preview and the copy-out's report agree.
#pragma once

#include <QString>

#include "WinTypes.h"

// A mark that makes a file's bytes possibly another file's: other files use its clusters now, an
// old version of its record, clusters another lost file claims, an allocation map that could not
// be read.
bool HasForeignBytesMark(DWORD dwStoredFlags);
// Any mark the window shows: the above, a carved file cut at the maximal search size, and sectors
// that could not be read (a file's bytes, a folder's entries).
bool HasContentMark(DWORD dwStoredFlags);
// The sentence for the file's mark (the first that applies, in the copy-out's order); empty
// when it carries none. ullSize is the file's size (a cut file's size is the limit it was cut at).
QString ContentMarkText(DWORD dwStoredFlags, uint64_t ullSize);
