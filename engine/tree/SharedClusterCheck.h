// Clusters that two found files of one volume both claim. A file that is no live file of its
// volume (deleted, or an old version of a record) is read from clusters it once held; where a
// live file of another identity holds one of them now, the bytes there are that file's
// (CONTENT_MARK_OVERWRITTEN); where another file that is no live file either claims one, one of
// the two was written over the other after both were freed (CONTENT_MARK_SHARED), and only the
// one written last still holds its own bytes there.
//
// Which of two was written last is told only when every time one of them carries (creation and
// modification) is later than every time the other carries: a copy that keeps its source's
// modification time, or a file without times, tells nothing, and then both are marked.
//
// A claimed cluster is known (the file held it for certain: a live file's, NTFS and EXT runs, a
// FAT chain kept in the FAT, a deleted FAT file's first cluster from its entry) or a guess (a
// deleted FAT file's clusters past its first, taken to follow on over the free clusters:
// IFileProperties::GetKnownLeadClusters). Times vouch only for known clusters:
// - known against known: the earlier file loses where the times tell, otherwise both;
// - known against guessed: the guessing file loses; the known one too, unless it was written
//   after the other (else the other may have been written over it where its guess is right);
// - guessed against guessed: both lose.
// A guess of a file its reader already marked overwritten (it runs through other files' clusters),
// or of one of which nothing is known (its first cluster holds another file's bytes), marks no
// file written after it whose reader found its clusters free of other files'.
// Where known clusters of two files meet and one was written after the other, the earlier was
// gone when the later was written: it kept the later from no cluster, so wherever the two meet
// the earlier one alone loses. Versions of one file (the same NTFS record, the same EXT inode:
// GetFileIdentity) share their clusters by right. Carved files, folders, resident data and
// sparse runs take no part.
#pragma once

#include <cstdint>

class CFileNode;

struct SHARED_CLUSTER_TOTALS {
    uint32_t nOverwritten = 0; // files newly marked CONTENT_MARK_OVERWRITTEN
    uint32_t nShared = 0;      // files newly marked CONTENT_MARK_SHARED
    bool bLeftOut = false;     // the files hold too many runs to check: nothing was marked
};

// Marks the files of one volume's tree (the runs of all of them counted in the same clusters).
// Sorts the claimed runs and sweeps them once: O(n log n) in the runs of the tree's files.
SHARED_CLUSTER_TOTALS MarkSharedClusters(CFileNode* pRoot);
