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
    CNTFSInUseClusters() : m_ullClusters(0), m_bKnown(false) {}

    // Reads $Bitmap, record 6 of the $MFT whose runs are given, as far as it covers the
    // volume's ullVolumeClusters clusters (a damaged size asks no more memory than the volume
    // needs). False (and nothing known) when its record cannot be read or names no data; a
    // stretch of its data that cannot be read counts as in use, so that no file is taken for
    // whole on the strength of a failed read.
    bool LoadBitmap(IStorageDevice* pDevice, uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                    const CNTFSRunList& mftRuns, uint32_t nSectorsPerRecord, uint64_t ullVolumeClusters);
    // Where $Bitmap could not be read: the clusters of the runs of every live file of the tree
    // (not deleted, not a folder), up to ullClusters clusters.
    void GatherLiveFiles(CFileNode* pRoot, uint64_t ullClusters);
    // Where $Bitmap could not be read and the live files are not in a tree: an empty set of
    // ullClusters clusters that AddRun fills. False (and nothing known) when it cannot be kept.
    bool StartGathering(uint64_t ullClusters);
    // Counts ullCount clusters from ullFirst as in use, as far as the volume reaches.
    void AddRun(uint64_t ullFirst, uint64_t ullCount);
    bool IsKnown() const { return m_bKnown; }

    // True when a cluster of the runs (non-resident runs in clusters, sparse runs left out) is
    // in use now; a cluster beyond the volume is not.
    bool AnyInUse(const std::vector<DATA_RUN>& runs) const;

    // Marks CONTENT_MARK_OVERWRITTEN on every file of the tree that is not live (deleted, or
    // found outside the live $MFT) and has a cluster in use now. Folders and resident data are
    // left as they are.
    void MarkOverwrittenFiles(CFileNode* pRoot) const;

private:
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_Bits;
    uint64_t m_ullClusters;
    bool m_bKnown;
};
