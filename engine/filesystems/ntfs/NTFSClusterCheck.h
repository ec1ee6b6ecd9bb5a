// What an NTFS volume as it is now says of the clusters of a found file that is not one of its
// live files: the clusters in use now, read from the volume's $Bitmap (or, where that cannot be
// read, gathered from the runs of the live files the tree holds), and the mark
// CONTENT_MARK_OVERWRITTEN for a deleted or old file some of whose clusters are among them.
#pragma once

#include <cstdint>
#include <vector>

#include "DataRunList.h"
#include "EngineMemory.h"

class CFileNode;
class CNTFSRunList;
class IStorageDevice;

class CNTFSInUseClusters {
public:
    CNTFSInUseClusters() : m_ullClusters(0), m_bKnown(false), m_bIncomplete(false) {}

    // Reads $Bitmap, record 6 of the $MFT whose runs are given, as far as it covers the
    // volume's ullVolumeClusters clusters (a damaged size asks no more memory than the volume
    // needs). False (and nothing known) when its record cannot be read or names no data. A
    // stretch of its data that cannot be read tells nothing (IsIncomplete): the caller adds the
    // live files' runs (GatherLiveFiles, AddRun), as where the record cannot be read; taking it
    // for free would let files whose clusters were reused go silently, taking it for used would
    // warn of every file there.
    bool LoadBitmap(IStorageDevice* pDevice, uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                    const CNTFSRunList& mftRuns, uint32_t nSectorsPerRecord, uint64_t ullVolumeClusters);
    // Where $Bitmap could not be read, or only in part: the clusters of the runs of every live
    // file of the tree (not deleted, not a folder), up to ullClusters clusters, added to what it
    // told.
    void GatherLiveFiles(CFileNode* pRoot, uint64_t ullClusters);
    // Where $Bitmap could not be read and the live files are not in a tree: an empty set of
    // ullClusters clusters that AddRun fills. False (and nothing known) when it cannot be kept.
    bool StartGathering(uint64_t ullClusters);
    // Counts ullCount clusters from ullFirst as in use, as far as the volume reaches.
    void AddRun(uint64_t ullFirst, uint64_t ullCount);
    // Some of $Bitmap's data could not be read.
    bool IsIncomplete() const { return m_bIncomplete; }

    // True when a cluster of the runs (non-resident runs in clusters, sparse runs left out) is
    // in use now; a cluster beyond the volume is not.
    bool AnyInUse(const std::vector<DATA_RUN>& runs) const;
    // The first cluster of [ullFirst, ullEnd) in use now, or ullEnd (nothing known: none is).
    uint64_t FindInUse(uint64_t ullFirst, uint64_t ullEnd) const;

    // Marks CONTENT_MARK_OVERWRITTEN on every file of the tree that is not live (deleted, or
    // found outside the live $MFT) and has a cluster in use now by another file than the live
    // file of its own record number (an old version or copy of a live file shares its clusters
    // by right); CONTENT_MARK_GONE where every one of its clusters is. Folders and resident data
    // are left as they are.
    void MarkOverwrittenFiles(CFileNode* pRoot) const;

private:
    // The clusters of the runs on the volume (*pullAll) and those of them in use now that lie in
    // none of the runs own (sorted by start, none overlapping another).
    void CountInUseOutside(const std::vector<DATA_RUN>& runs, const std::vector<DATA_RUN>& own, uint64_t* pullInUse,
                           uint64_t* pullAll) const;

    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_Bits;
    uint64_t m_ullClusters;
    bool m_bKnown;
    bool m_bIncomplete;
};
