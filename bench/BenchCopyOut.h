// The result store as rvd-bench drives it: the stored files counted and ticked (every one, or the
// lost ones only), the copy-out's messages and what it wrote, and the copy-out of a kept store
// (--from-store).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchOptions.h"
#include "ICorrand.h"
#include "ITessary.h"
#include "ResultStoreAccess.h"

namespace rvdbench {

struct STORE {
    ICorrand* pStore = nullptr;
    IResultStoreAccess* pAccess = nullptr;
};

struct COUNTED_FILE {
    DWORD dwVolume;
    DWORD dwRecord;
    DWORD dwParent; // its folder's record
};

// A stored folder as the light walk gives it: its own folder and its status.
struct COUNTED_FOLDER {
    DWORD dwParent;
    BYTE byStatus;
};

struct STORED_COUNTS {
    uint64_t ullFiles = 0;
    uint64_t ullDeleted = 0;
    // Files some of whose sectors the scan could not read, and folders whose entries it could not
    // all read (STORED_FILE_UNREADABLE).
    uint64_t ullUnreadableFiles = 0;
    uint64_t ullUnreadableFolders = 0;
    // The files of each kind, for ticking only the lost ones: deleted entries and carved files.
    std::vector<COUNTED_FILE> Live, Lost;
    // Every stored folder by FolderKey.
    std::unordered_map<uint64_t, COUNTED_FOLDER> Folders;
};

// Counts the stored files by ticking them all and walking the ticked records: the light walk,
// which reads no name, folder path or runs.
STORED_COUNTS CountStoredFiles(const STORE& store);

// Leaves exactly the lost files (deleted entries and carved files) ticked; everything is ticked
// when it is called. With fewer live files than lost ones the live files are unticked one by one.
// Otherwise every folder that holds no lost file below it is unticked whole, in one call, and
// only the live files that share a folder with a lost one are unticked one by one: a tree whose
// deleted files sit apart from its live folders (an EXT volume's, whose deleted files are listed
// under the top) takes a few calls, not one for each deleted file. Only the folders that lead to
// lost files are looked into, from the lost files' folders up and from the top down.
void TickDeletedOnly(const STORE& store, const STORED_COUNTS& counts);

struct COPY_MESSAGES {
    uint64_t ullWarnings = 0;
    uint64_t ullErrors = 0;
};

// Tessary's message callback: counts the warnings and errors and shows the first few of each.
int32_t OnCopyMessage(const WCHAR* pszText, int32_t nLevel, void* pContext);

// Whether the regular files below a folder hold at least half of ullBytes in data (not holes),
// and any at all: the copy wrote what it copied, and its speed means something. Each folder is
// read through its own descriptor, so a file costs a look-up of its name alone, and the walk
// stops as soon as the answer is known (a copy of 10,000 small files took about 18 ms to walk
// whole by full paths).
bool WroteHalfOf(const std::string& strFolder, uint64_t ullBytes);

// --from-store: the copy-out of a kept store, with IMAGE (a list separated by ':') as the disks.
int CopyFromStore(const OPTIONS& options);

} // namespace rvdbench
