// A found file's properties, implemented per file system (FAT, NTFS, EXT2/EXT3) and for
// carved files, on the shared base of FoundFileProperties.h. Every implementation keeps its runs
// packed (PACKED_DATA_RUNS) and unpacks a new list on each GetDataRunList.
#pragma once

#include <cstdint>
#include <vector>

#include "DataRunList.h"
#include "EngineMemory.h"
#include "IDataStream.h"
#include "WinTypes.h"

// Windows file-attribute bits that the tree's statistics read.
const uint16_t FILE_ATTR_DIRECTORY = 0x10;
const uint16_t FILE_ATTR_ARCHIVE = 0x20;
const uint16_t FILE_ATTR_COMPRESSED = 0x800;
const uint16_t FILE_ATTR_ENCRYPTED = 0x4000;

// Selection states.
const uint8_t CHECK_STATE_NONE = 0;
const uint8_t CHECK_STATE_PARTIAL = 1;
const uint8_t CHECK_STATE_SELECTED = 2;

// What the volume as it is now says of the clusters a found file's runs point at
// (GetContentMark). Set only on files that are not live files of the volume, but
// CONTENT_MARK_UNVERIFIED, which a live file whose chain runs through an unreadable part of the
// allocation map carries too, and CONTENT_MARK_UNREADABLE, which any folder may carry.
const uint8_t CONTENT_MARK_NONE = 0;
// Other files now own some of its clusters: its bytes may not be its own.
const uint8_t CONTENT_MARK_OVERWRITTEN = 1;
// A FILE record found outside the volume's live $MFT (free space, a shadow copy's store, an
// older $MFT) whose clusters are free today: they may have been used and freed again since.
const uint8_t CONTENT_MARK_OLD_VERSION = 2;
// Another found file that is no live file either claims some of the same clusters, and was
// written after it, or which of the two was written last cannot be told.
const uint8_t CONTENT_MARK_SHARED = 3;
// The allocation map that covers some of its clusters could not be read, and nothing else tells
// whether other files use them now.
const uint8_t CONTENT_MARK_UNVERIFIED = 4;
// A carved file cut short of its end; the mark names what stopped it. At the maximal search
// size: its length rule found no end within its search, and the file goes on past it.
const uint8_t CONTENT_MARK_CUT = 5;
// A deleted file whose inode the file system cleared (no size, no block pointers): it is listed
// by its name, and nothing of its data can be found from the file system.
const uint8_t CONTENT_MARK_CLEARED = 6;
// A folder some of whose entries lay in sectors that could not be read: files and folders of it
// may be missing from the results. Set on live folders too (the root included).
const uint8_t CONTENT_MARK_UNREADABLE = 7;
// At the start of another file of its format met inside it (a JPEG's scan data holding another
// image's first bytes): it was written in part, the rest of its clusters given to the other.
const uint8_t CONTENT_MARK_CUT_AT_NEXT_FILE = 8;
// At the end of the volume (or of the disk) it lies in, before its format's end.
const uint8_t CONTENT_MARK_CUT_AT_END = 9;
// Where a cluster that a live file holds begins: its bytes past there are the live file's.
const uint8_t CONTENT_MARK_CUT_AT_LIVE_FILE = 10;

// Whether a content mark is one of the cut marks (CONTENT_MARK_CUT and the three above).
inline bool IsCutContentMark(uint8_t nMark)
{
    return nMark == CONTENT_MARK_CUT ||
           (nMark >= CONTENT_MARK_CUT_AT_NEXT_FILE && nMark <= CONTENT_MARK_CUT_AT_LIVE_FILE);
}

// Other files now own every one of its clusters: none of its bytes are its own (the strong form
// of CONTENT_MARK_OVERWRITTEN, which every test of that mark takes alike).
const uint8_t CONTENT_MARK_GONE = 11;
// A deleted file whose clusters past its first are guessed from the free clusters (its chain is
// gone): one of them begins with the start of another file of its format, so the guess ends
// before it, short of the file's size. Its bytes before there are its own; the rest was not found.
const uint8_t CONTENT_MARK_ENDS_AT_OTHER_START = 12;
// A file whose recorded size is more than its map of clusters or blocks can hold: the size is
// damaged, and the file is taken to be as long as the blocks its map names, the last of which
// may hold bytes past its true end.
const uint8_t CONTENT_MARK_SIZE_PAST_MAP = 13;

// True for both marks of clusters that other files own now.
inline bool IsOverwrittenMark(uint8_t nMark)
{
    return nMark == CONTENT_MARK_OVERWRITTEN || nMark == CONTENT_MARK_GONE;
}

// GetFileIdentity of a file that has none.
const uint64_t FILE_IDENTITY_NONE = ~0ull;

// Values of GetPropertiesKind.
enum {
    PROPERTIES_KIND_NTFS = 0,
    PROPERTIES_KIND_FAT = 1,
    PROPERTIES_KIND_EXT2 = 2,
    PROPERTIES_KIND_RAW = 3,
};

// How a file's bytes follow from its runs where a plain copy of them would be wrong (NTFS).
struct DATA_STREAM_LAYOUT {
    // Bytes from the start of the file that hold its data; past them the file reads as zeros
    // whatever its clusters hold (NTFS valid data length). At most the file's size.
    uint64_t ullValidSize;
    // 0: the runs hold the bytes as they are. Otherwise the runs hold LZNT1 compression units
    // of this many clusters each: a unit whose clusters are all sparse is zeros, a unit whose
    // clusters all hold data is stored as it is, any other unit is compressed.
    uint32_t nCompressionUnitClusters;
};

class IFileProperties : public CEngineObject {
public:
    // Releases the object and its packed runs.
    virtual ~IFileProperties() {}
    // Name length in bytes, without terminator.
    virtual int32_t GetNameLength() = 0;
    // Narrow (UTF-8) name, owned by the properties.
    virtual const char* GetName() = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint16_t GetAttributes() = 0;
    virtual void GetCreationTime(FILETIME* pTime) = 0;
    virtual void GetModificationTime(FILETIME* pTime) = 0;
    virtual void GetAccessTime(FILETIME* pTime) = 0;
    // 1 marks a deleted entry; the readers give their made-up folders further values.
    virtual uint8_t GetStatus() = 0;
    virtual uint8_t GetCheckState() = 0;
    virtual void SetCheckState(uint8_t nState) = 0;
    // A new list that the caller deletes; null when the file has no runs.
    virtual IDataRunList* GetDataRunList() = 0;
    virtual int32_t GetValidPropertyMask() = 0;
    virtual uint8_t GetFlag() = 0;
    virtual int32_t SetFlag(uint8_t nFlag) = 0;
    virtual BOOL Save(IDataStream* pWriter) = 0;
    virtual int32_t GetPropertiesKind() = 0;
    // FALSE on a short or damaged record.
    virtual BOOL Load(IDataStream* pReader) = 0;
    virtual int32_t GetReservedValue() = 0;
    // FALSE (and *pLayout untouched) when a plain copy of the runs up to the size gives the
    // file's bytes; the file systems whose data can be compressed or partly initialised say
    // otherwise.
    virtual BOOL GetDataStreamLayout(DATA_STREAM_LAYOUT* pLayout)
    {
        (void)pLayout;
        return FALSE;
    }
    // The runs of the non-resident list GetDataRunList would give, put into *pRuns (emptied
    // first; left empty where it would give null) without making the list: for a walk over many
    // files that spares a list's allocations per file. FALSE, and *pRuns untouched, when only
    // GetDataRunList can say (a resident list, or properties that do not tell).
    virtual BOOL GetNonResidentRuns(std::vector<DATA_RUN>* pRuns)
    {
        (void)pRuns;
        return FALSE;
    }
    // CONTENT_MARK_*: whether the bytes the runs point at may no longer be the file's own.
    virtual uint8_t GetContentMark() { return CONTENT_MARK_NONE; }
    // What names the file itself within its volume, the same for every version and every name
    // of it (NTFS: its FILE record number; EXT: its inode number); FILE_IDENTITY_NONE where the
    // file system has no such number (FAT) or it is not known.
    virtual uint64_t GetFileIdentity() { return FILE_IDENTITY_NONE; }
    // How many of the file's first clusters, in the order of its runs, are known to have been
    // its own; past them its runs are a guess (a deleted FAT file whose chain is gone: only the
    // first cluster, from its directory entry). All of them unless the file system says less.
    virtual uint64_t GetKnownLeadClusters() { return ~0ull; }
};
