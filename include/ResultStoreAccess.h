// What the copy-out module reads of the result store: the ticked files (or any one file) with
// their folder path in the result tree, size, times, attributes and where their bytes lie on the
// scanned medium.
//
// libCorrand.so exports, beside CreateInstance:
//     extern "C" IResultStoreAccess* GetResultStoreAccess();
// which returns the same process-wide store object that CreateInstance hands out as ICorrand,
// so the copy-out module sees the tick states the result page set. Load the module the way the
// program does (dlopen of "libCorrand.so" from the module folder; a library that is already
// loaded is not loaded twice) and resolve the function by name.
//
// Both modules are built together by this project with the same compiler and standard library,
// so the records below carry standard strings and vectors. Every call is safe from any thread;
// each takes the store's lock only for its own duration.
//
// Positions on the medium. Every run is given in 512-byte sectors of the device the engine
// scanned for the result (STORED_VOLUME::Source): for a quick or a complete scan, the volume the
// engine found among the volumes it collects (a basic partition, a dynamic volume spread over
// several disks, a floppy), counted from that volume's first sector; for a whole-disk scan, the
// disk itself. The store has already turned clusters and blocks into sectors and added the
// start of a partition found inside the scanned device. A dynamic volume's sectors lie on its
// member disks in the volume's own layout, so runs must be read through the volume, never from
// one disk. A run whose sector is STORED_RUN_SPARSE has no bytes on the medium and reads as
// zeros. The runs may cover more than the file's size (the last cluster is whole); the file ends
// at ullSize.
//
// Resident data (small NTFS files): the bytes lie inside the file's FILE record, not in a run.
// ullResidentSector is the sector of the scanned device where that record begins and
// dwResidentOffset the byte offset of the data within the record; the data is ullSize bytes
// long. The record must be read whole (its length is the u32 at record offset 0x1C) and its
// update-sequence fix-ups applied before the bytes are taken, since every 512-byte stretch of a
// FILE record ends in two bytes that the fix-up array replaces on disk.
//
// Inline data (small EXT4 files): the bytes lie inside the file's inode. They are told from
// NTFS resident data by dwResidentOffset above 0xFFFF: its upper 16 bits are the inode record's
// size in bytes (a power of two from 128 to 32768), its lower 16 bits the byte offset, in the
// sector ullResidentSector, of the inode's 60-byte block area (the record begins 40 bytes
// before it, in that same sector). The first 60 bytes of the file are the block area's; the
// rest are the value of the "system.data" extended attribute kept in the record after its extra
// fields. The data is ullSize bytes long, never more than the block area and that value hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DiskInfo.h"
#include "WinTypes.h"

constexpr ULONGLONG STORED_RUN_SPARSE = ~0ULL;

// Inline data (see above): where the block area lies in an inode record, and the largest record.
constexpr DWORD STORED_INLINE_AREA_OFFSET = 40;
constexpr DWORD STORED_INLINE_MAX_RECORD = 32768;

struct STORED_RUN {
    ULONGLONG ullSector;  // sector of the scanned device (see above), or STORED_RUN_SPARSE
    ULONGLONG ullSectors; // length in 512-byte sectors
};

// STORED_SOURCE::dwKind
enum : DWORD {
    STORED_SOURCE_DISK = 0,   // the disk dwDiskNumber itself (results of a whole-disk scan)
    STORED_SOURCE_VOLUME = 1, // a volume the engine collects, named by the fields below
};

// The device a result's runs are counted on. A volume is named the way the engine finds the
// partition record it is given among the volumes it collects: the first collected volume whose
// first member lies on disk dwDiskNumber at ullStartSector and whose length is ullSectors (not
// compared when dwWholeDisk is set); a volume without a disk (a floppy, disk number 0xFFFFFFFF)
// by its drive letter.
struct STORED_SOURCE {
    DWORD dwKind = STORED_SOURCE_DISK;
    DWORD dwDiskNumber = 0;
    ULONGLONG ullStartSector = 0; // STORED_SOURCE_VOLUME: its first member's start on the disk
    ULONGLONG ullSectors = 0;
    DWORD dwWholeDisk = 0;
    CHAR chDriveLetter = 0; // 0 = none (records of partitions found by a scan carry none)
};

// What identified the disk a result was read from when the result was stored: the disk of
// the result's disk number, or the drive letter of a floppy (disk number 0xFFFFFFFF). The disk
// is the same one now when the disk of that number (or letter) has the same backing path, the
// same size, and the same bytes in every sampled sector that can still be read. Sampled are
// sector 0 and the first four sectors of where the result's file system begins on that disk
// (its boot sector, or the superblock of an EXT file system), as far as they lie on it.
struct STORED_IDENTITY_SAMPLE {
    ULONGLONG ullSector; // 512-byte sector of the disk (of the floppy)
    ULONGLONG ullHash;   // rvdplat::HashSectorBytes of its 512 bytes
};

struct STORED_DISK_IDENTITY {
    // False for results stored before disks were identified, and when the disk could not be
    // opened as the result was stored: only the disk number and the volume's place and length
    // name the disk then.
    bool bKnown = false;
    std::string strPath;                            // absolute backing path (image file or device)
    ULONGLONG ullSectors = 0;                       // size in 512-byte sectors; 0 when the disk did not say
    std::vector<STORED_IDENTITY_SAMPLE> vecSamples; // the sampled sectors that could be read
};

// One result (volume) of the last scan.
struct STORED_VOLUME {
    DWORD dwVolume;     // the volume number that keys its files
    DWORD dwDiskNumber; // the record's disk number
    // Disk sector at which the device the tree was built on began: the partition or volume (a
    // dynamic volume's first member) for a quick or a complete scan of one partition; 0, or the
    // found partition's start, for a scan of the whole disk. For the log and for messages only:
    // runs count from the first sector of Source (see above).
    ULONGLONG ullDeviceStart;
    STORED_SOURCE Source;          // what the runs are read through
    PARTITION_INFO_EX Partition;   // the record the engine handed over with this result
    STORED_DISK_IDENTITY Identity; // the disk the result was read from, as it was then
};

// STORED_FILE::dwFlags
enum : DWORD {
    STORED_FILE_FOLDER = 0x1,           // a folder: no runs, no data
    STORED_FILE_LOCAL_TIMES = 0x2,      // the times are the file system's own local clock readings
                                        // (FAT), not UTC
    STORED_FILE_RESIDENT = 0x4,         // the data is resident (see above)
    STORED_FILE_RUNS_DAMAGED = 0x8,     // some run could not be placed on the disk (an impossible
                                        // position or unit); it was stored as a sparse run
    STORED_FILE_OVERWRITTEN = 0x10,     // not a live file, and other files of its volume now use some
                                        // of its clusters: its bytes may not be its own
    STORED_FILE_OLD_VERSION = 0x20,     // an NTFS FILE record found outside the volume's live $MFT
                                        // whose clusters are free now: an old version, whose clusters
                                        // may have been used and freed again since
    STORED_FILE_SHARED_CLUSTERS = 0x40, // not a live file, and another found file that is no
                                        // live file either claims some of its clusters and was
                                        // written after it (or which came last is not known)
    STORED_FILE_UNVERIFIED = 0x80,      // the allocation map over some of its clusters could not be
                                        // read: whether other files use them now is not known
    STORED_FILE_CUT = 0x100,            // a carved file cut short of its end, and the file goes on
                                        // past it; alone: at the maximal search size (its length
                                        // rule found no end within its search), its size that limit
    // With STORED_FILE_CUT, what stopped the file instead (at most one of them):
    STORED_FILE_CUT_AT_NEXT_FILE = 0x10000,    // the start of another file of its format met inside it
    STORED_FILE_CUT_AT_END = 0x20000,          // the end of the volume or disk it lies in
    STORED_FILE_CUT_AT_LIVE_FILE = 0x40000,    // a cluster that a live file of its volume holds now
    STORED_FILE_INODE_CLEARED = 0x200,         // a deleted EXT file whose inode was cleared: its name is
                                               // all that is left, and nothing of its data can be found
    STORED_FILE_UNREADABLE = 0x400,            // some sectors it lies in could not be read by the scan: a
                                               // file's bytes there are zeros; a folder's entries there,
                                               // and the files and folders they named, are missing
    STORED_FILE_CARVED = 0x800,                // a carved file: found by its contents, neither a live nor a
                                               // deleted entry of a file system
    STORED_FILE_NONE_OWN = 0x1000,             // with STORED_FILE_OVERWRITTEN: other files now use every one
                                               // of its clusters, so none of its bytes are its own
    STORED_FILE_ENDS_AT_OTHER_START = 0x80000, // a deleted file whose guessed clusters meet another file's
                                               // start: its runs end before it, short of its size
    STORED_FILE_SIZE_PAST_MAP = 0x100000,      // its recorded size was more than its block map can hold:
                                               // it is as long as the blocks its map names
};
// What is said of a file that carries one of the marks above, the same words in the result
// window, the preview and the copy-out's report, so that they cannot drift apart. A file with
// several marks is spoken of by the first row that applies. pszText starts in lower case: the
// window writes it as a sentence of its own (its first letter raised), the copy-out's report puts
// the file's path and pszCopyLead before it (the file was written all the same, but one whose inode
// was cleared, which is not written). "%1" stands for
// the file's size in bytes. The unreadable marks have no pszCopyLead: the copy-out reads the
// sectors again and says, as it reads, which of them it could not.
struct STORED_FILE_MARK_TEXT {
    DWORD dwFlags;           // STORED_FILE_*: a row applies where all of these are set
    bool bForeignBytes;      // its bytes may be another file's (a cut file's are its own)
    const char* pszCopyLead; // "written, but ", or what else reads before pszText in the report
    const char* pszText;
};
inline constexpr STORED_FILE_MARK_TEXT kStoredFileMarkTexts[] = {
    {STORED_FILE_INODE_CLEARED, false,
     "not written: ", "its inode was cleared: nothing of its data can be found from the file system."},
    {STORED_FILE_OVERWRITTEN | STORED_FILE_NONE_OWN, true, "written, but ",
     "other files now use every one of its clusters: nothing of this file is left, and a copy of it holds their "
     "bytes, not its own."},
    {STORED_FILE_OVERWRITTEN, true, "written, but ",
     "other files now use some of its clusters: its bytes may not be its own."},
    {STORED_FILE_OLD_VERSION, true, "written from ",
     "an old version of its record, found outside the volume's file table; its clusters are free now but may have "
     "been used and freed since: its bytes may not be its own."},
    {STORED_FILE_SHARED_CLUSTERS, true, "written, but ",
     "another deleted file claims some of the same clusters and may have been written over it: its bytes may not be "
     "its own."},
    {STORED_FILE_UNVERIFIED, true, "written, but ",
     "the volume's allocation map over some of its clusters could not be read: other files may use them now, and its "
     "bytes may not be its own."},
    {STORED_FILE_CUT | STORED_FILE_CUT_AT_NEXT_FILE, false, "",
     "cut after %1 bytes, where another file of its type starts inside it; the rest of it was not found."},
    {STORED_FILE_CUT | STORED_FILE_CUT_AT_END, false, "",
     "cut after %1 bytes at the end of its volume or disk; the file goes on past it."},
    {STORED_FILE_CUT | STORED_FILE_CUT_AT_LIVE_FILE, false, "",
     "cut after %1 bytes, where clusters of a live file begin; the rest of it is not recovered."},
    {STORED_FILE_CUT, false, "", "cut at the maximal search size of %1 bytes; the file goes on past it."},
    {STORED_FILE_SIZE_PAST_MAP, true, "written, but ",
     "its recorded size is more than its blocks can hold, so its true size is not known: it is written as long as "
     "its blocks reach, and its last bytes may not be its own."},
    {STORED_FILE_ENDS_AT_OTHER_START, false, "written, but ",
     "another file of its type starts inside the free clusters it was taken to lie in: only its bytes before there "
     "were found, and the rest is zeros."},
    {STORED_FILE_UNREADABLE | STORED_FILE_FOLDER, false, nullptr,
     "some sectors of this folder's entries could not be read: its contents could not be read in full, and files and "
     "folders of it may be missing."},
    {STORED_FILE_UNREADABLE, false, nullptr,
     "some of its sectors could not be read: those parts of the file are written as zeros."},
};
// The row that speaks of a file with these stored flags; nullptr when it carries no mark.
inline const STORED_FILE_MARK_TEXT* StoredFileMarkText(DWORD dwStoredFlags)
{
    for (const STORED_FILE_MARK_TEXT& text : kStoredFileMarkTexts)
        if ((dwStoredFlags & text.dwFlags) == text.dwFlags)
            return &text;
    return nullptr;
}

// Where a listed file (FILE_INFO_EX) carries the stored flags: their low byte in
// abyStoreReserved[3], the next in abyStoreReserved[4], the third in abyStoreReserved[5].
inline DWORD StoredFlagsOfListedFile(const BYTE* pbyStoreReserved)
{
    return DWORD(pbyStoreReserved[3]) | (DWORD(pbyStoreReserved[4]) << 8) | (DWORD(pbyStoreReserved[5]) << 16);
}
// And its status as the file system gave it, in abyStoreReserved[2]: bit 0 set for an entry that
// is no live file of its volume (deleted).
inline BYTE StoredStatusOfListedFile(const BYTE* pbyStoreReserved)
{
    return pbyStoreReserved[2];
}

struct STORED_FILE {
    DWORD dwVolume = 0;
    DWORD dwRecord = 0;
    DWORD dwParentRecord = 0;
    DWORD dwFlags = 0;      // STORED_FILE_*
    std::u16string strName; // the name as found (may be empty, or hold any character)
    // Names of the folders from the volume's top down to the file's own folder; the first is
    // the result's root folder ("Deleted Files"). In a walk with bFolderChanges set (see
    // CHECKED_FILE_CURSOR), only the folders below the first nFoldersKept of them.
    std::vector<std::u16string> vecFolders;
    // With bFolderChanges: how many folders, from the top, the file shares with the file handed
    // out before it by the same walk (0 for the first file of a volume, which has its whole path
    // in vecFolders). Always 0 otherwise.
    size_t nFoldersKept = 0;
    ULONGLONG ullSize = 0;
    FILETIME ftCreation{}; // 0 when unknown
    FILETIME ftModification{};
    FILETIME ftAccess{};
    WORD wAttributes = 0;            // Windows attribute bits (0x10 folder, 0x800 compressed,
                                     // 0x4000 encrypted)
    BYTE byStatus = 0;               // 1 = deleted entry
    ULONGLONG ullResidentSector = 0; // STORED_FILE_RESIDENT only
    DWORD dwResidentOffset = 0;      // STORED_FILE_RESIDENT only (above 0xFFFF: inline data)
    std::vector<STORED_RUN> vecRuns; // in file order
    // Bytes from the file's start that hold its data (NTFS valid data length); past them, up
    // to ullSize, the file reads as zeros whatever its runs hold. ~0 (or anything from ullSize
    // up): the whole file.
    ULONGLONG ullValidSize = ~0ULL;
    // 0: the runs hold the file's bytes as they are. Otherwise NTFS compression: the runs,
    // taken from the file's start in units of this many sectors, hold LZNT1 compression units.
    // A unit whose sectors are all sparse is zeros; a unit whose sectors all lie on the medium
    // is stored as it is; a unit that lies on the medium in part and is sparse for the rest
    // holds that many sectors of LZNT1 chunks that give the unit's bytes.
    DWORD dwCompressionUnitSectors = 0;
};

// Largest compression unit a store hands out, in sectors: 16 clusters of 64 KiB, the largest
// NTFS cluster.
constexpr DWORD MAX_COMPRESSION_UNIT_SECTORS = 2048;

// Position of a walk over the ticked files; start with a value-initialised cursor.
//
// A file deep in the tree carries a long folder path. Set bFolderChanges before the first call to
// have each file carry only the folders it does not share with the file before it
// (STORED_FILE::nFoldersKept), so that a walk over a tree costs time and memory in proportion to
// its files and folders, whatever its depth. The store keeps the folders above the walk's place
// in the cursor for the same reason; the caller does not touch them.
struct CHECKED_FILE_CURSOR {
    DWORD dwVolume = 0;
    DWORD dwNextRecord = 0;
    bool bDone = false;
    bool bFolderChanges = false;
    // The store's own: the folders that hold the walk's place, outermost first (last key of the
    // folder's subtree, name), valid while ullOpenAt is the key the walk goes on from; and how
    // many of them the file handed out last shared.
    std::vector<std::pair<ULONGLONG, std::u16string>> vecOpen;
    ULONGLONG ullOpenAt = ~0ULL;
    size_t nFoldersHanded = 0;
};

// One record of the light walk over the ticked records (GetNextCheckedEntries): what tells what
// a file or folder is and how it was found, without its name, folders or runs.
struct STORED_ENTRY {
    DWORD dwVolume = 0;
    DWORD dwRecord = 0;
    DWORD dwParentRecord = 0; // its folder's record (0 for the result's root folder)
    DWORD dwFlags = 0;        // STORED_FILE_*; STORED_FILE_FOLDER set for a folder and only then
    BYTE byStatus = 0;        // as STORED_FILE::byStatus (1 = deleted entry)
    bool bHasTimes = false;   // one of its creation, modification and access times is not 0
};

class IResultStoreAccess {
public:
    virtual ~IResultStoreAccess() {}

    // Number of volumes of the current result.
    virtual int32_t GetVolumeCount(DWORD* pdwCount) = 0;
    // 0 and *pVolume filled; non-zero when there is no such volume.
    virtual int32_t GetVolume(DWORD dwVolume, STORED_VOLUME* pVolume) = 0;
    // 0 and *pFile filled (runs and folder path included); non-zero when there is no such record.
    virtual int32_t GetStoredFile(DWORD dwVolume, DWORD dwRecord, STORED_FILE* pFile) = 0;
    // Number and total size of the ticked files of every volume.
    virtual int32_t GetCheckedTotals(ULONGLONG* pullFiles, ULONGLONG* pullBytes) = 0;
    // Appends up to nMax ticked files to *pvecFiles, volume by volume, each folder's files and
    // subfolders in tree order, and moves the cursor on (see CHECKED_FILE_CURSOR for the
    // folders). 0 while files were appended; non-zero (and nothing appended) once the walk is
    // done or on an error.
    virtual int32_t GetNextCheckedFiles(CHECKED_FILE_CURSOR* pCursor, std::vector<STORED_FILE>* pvecFiles,
                                        size_t nMax) = 0;
    // The light walk: appends up to nMax ticked records to *pvecEntries, folders as well as
    // files, in the order of GetNextCheckedFiles (volume by volume, a folder before what it
    // holds), each with the fields of STORED_ENTRY only: no name, folder path or runs is read, so
    // a walk over a million records takes a small part of the time the walk with them takes. A
    // folder is handed out when its own tick is set (ticking it fully sets it, with the ticks of
    // everything below it), the volume's top (record 0) never. Start with a value-initialised
    // cursor and use it for this walk only; bFolderChanges and the cursor's folders play no
    // part. 0 while records were appended; non-zero (and nothing appended) once the walk is done
    // or on an error.
    virtual int32_t GetNextCheckedEntries(CHECKED_FILE_CURSOR* pCursor, std::vector<STORED_ENTRY>* pvecEntries,
                                          size_t nMax) = 0;
};

typedef IResultStoreAccess* (*PFN_GET_RESULT_STORE_ACCESS)();
