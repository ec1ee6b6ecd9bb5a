#include "SharedClusterCheck.h"

#include <algorithm>
#include <vector>

#include "DataRunList.h"
#include "EngineMemory.h"
#include "FileNode.h"
#include "FileProperties.h"
#include "FileTreeWalk.h"
#include "FoundFileProperties.h"

namespace {

// A stretch of clusters one file claims.
struct CLAIM {
    uint64_t ullStart;
    uint64_t ullEnd;
    uint32_t nFile;
    bool bKnown; // the file once held these clusters for certain; false: a guess
};

struct CLAIMANT {
    CFoundFileProperties* pProperties;
    uint64_t ullIdentity;
    uint64_t ullEarliest; // the earliest and latest of its creation and modification times;
    uint64_t ullLatest;   // 0 when it lacks one of them
    bool bLive;
    // Its reader found its clusters free of other files' (it came with no mark).
    bool bClean;
    // Its reader found it running through other files' clusters (it came marked overwritten).
    bool bCrossing;
    uint8_t nMark; // the mark it ends with
};

typedef std::vector<CLAIMANT, CEngineAllocator<CLAIMANT>> CClaimants;
typedef std::vector<CLAIM, CEngineAllocator<CLAIM>> CClaims;
typedef std::vector<IFileProperties*, CEngineAllocator<IFileProperties*>> CLiveFiles;

// Pairs of files (later, earlier) where the later one's known clusters overlap the earlier one's
// known clusters: the earlier was gone before the later was written.
typedef std::vector<std::pair<uint32_t, uint32_t>, CEngineAllocator<std::pair<uint32_t, uint32_t>>> CTakenPairs;

// Claimed runs kept at most (24 bytes each, about 100 MB): a volume whose files hold more runs
// than this is too fragmented to check within bounded memory; its files keep the marks they have,
// and the totals say so.
const size_t kMostClaims = size_t(1) << 22;
// Pairs of overlapping runs looked at, at most (a hostile image can stack any number of runs on
// one cluster). Past it every file that still overlaps another is marked as sharing: which one
// was written last is no longer told, but none stays silent.
const uint64_t kMostComparisons = uint64_t(1) << 26;
// Pairs of files kept that tell one was gone before the other was written; past it the rest are
// not kept, and the files they would spare are marked.
const size_t kMostTakenPairs = size_t(1) << 20;

void Times(IFileProperties* pProperties, uint64_t* pullEarliest, uint64_t* pullLatest)
{
    FILETIME ftCreation{0};
    FILETIME ftModification{0};
    pProperties->GetCreationTime(&ftCreation);
    pProperties->GetModificationTime(&ftModification);
    if (ftCreation.qwTicks == 0 || ftModification.qwTicks == 0) {
        *pullEarliest = *pullLatest = 0;
        return;
    }
    *pullEarliest = std::min(ftCreation.qwTicks, ftModification.qwTicks);
    *pullLatest = std::max(ftCreation.qwTicks, ftModification.qwTicks);
}

// OVERWRITTEN says most (another file holds the clusters now) and stays; SHARED takes the
// place of the marks that say less.
void Mark(CLAIMANT* pFile, uint8_t nMark)
{
    if (pFile->bLive || IsOverwrittenMark(pFile->nMark))
        return;
    if (nMark == CONTENT_MARK_SHARED && pFile->nMark == CONTENT_MARK_SHARED)
        return;
    pFile->nMark = nMark;
}

// Every time the one carries is later than every time the other carries.
bool WrittenAfter(const CLAIMANT& later, const CLAIMANT& earlier)
{
    return later.ullLatest != 0 && earlier.ullLatest != 0 && earlier.ullLatest < later.ullEarliest;
}

// Two files that are no live files and no versions of one file.
bool Rivals(const CLAIMANT& a, const CLAIMANT& b)
{
    return !a.bLive && !b.bLive && (a.ullIdentity == FILE_IDENTITY_NONE || a.ullIdentity != b.ullIdentity);
}

// Where known clusters of two such files meet and one was written after the other, the earlier
// one was gone when the later was written.
void NoteTaken(const CLAIM& a, const CLAIM& b, const CClaimants& files, CTakenPairs* pTaken)
{
    const CLAIMANT& fileA = files[a.nFile];
    const CLAIMANT& fileB = files[b.nFile];
    if (!a.bKnown || !b.bKnown || !Rivals(fileA, fileB) || pTaken->size() >= kMostTakenPairs)
        return;
    if (WrittenAfter(fileA, fileB))
        pTaken->emplace_back(a.nFile, b.nFile);
    else if (WrittenAfter(fileB, fileA))
        pTaken->emplace_back(b.nFile, a.nFile);
}

// A guessed claim of a file its reader marked overwritten, against a clean file written after it.
bool GuessGivesWay(const CLAIM& guess, const CLAIMANT& guesser, const CLAIMANT& other)
{
    return !guess.bKnown && guesser.bCrossing && other.bClean && WrittenAfter(other, guesser);
}

bool IsTaken(const CTakenPairs& taken, uint32_t nLater, uint32_t nEarlier)
{
    return std::binary_search(taken.begin(), taken.end(), std::make_pair(nLater, nEarlier));
}

void Resolve(const CLAIM& a, const CLAIM& b, CClaimants* pFiles, const CTakenPairs& taken)
{
    CLAIMANT* pA = &(*pFiles)[a.nFile];
    CLAIMANT* pB = &(*pFiles)[b.nFile];
    if (pA->bLive && pB->bLive)
        return;
    if (pA->ullIdentity != FILE_IDENTITY_NONE && pA->ullIdentity == pB->ullIdentity)
        return;
    if (pA->bLive || pB->bLive) {
        Mark(pA->bLive ? pB : pA, CONTENT_MARK_OVERWRITTEN);
        return;
    }
    // The earlier of two files whose known clusters meet was gone when the later was written:
    // it did not keep the later one from any cluster, and it lost those the later one wrote.
    if (IsTaken(taken, a.nFile, b.nFile)) {
        Mark(pB, CONTENT_MARK_SHARED);
        return;
    }
    if (IsTaken(taken, b.nFile, a.nFile)) {
        Mark(pA, CONTENT_MARK_SHARED);
        return;
    }
    // A guess whose file already runs through other files' clusters does not outweigh a file
    // written after it whose reader found its clusters free of other files': the earlier file
    // wrote nothing over the later one, and its guess there tells nothing.
    if (GuessGivesWay(a, *pA, *pB) || GuessGivesWay(b, *pB, *pA)) {
        Mark(GuessGivesWay(a, *pA, *pB) ? pA : pB, CONTENT_MARK_SHARED);
        return;
    }
    // A guessed claim where another file's is known or guessed is a guess the other may belie:
    // it loses. A known claim is kept only from a file written after the other: one written
    // before may have had the cluster written over by it.
    if (!a.bKnown || !b.bKnown) {
        if (!a.bKnown || !WrittenAfter(*pA, *pB))
            Mark(pA, CONTENT_MARK_SHARED);
        if (!b.bKnown || !WrittenAfter(*pB, *pA))
            Mark(pB, CONTENT_MARK_SHARED);
        return;
    }
    if (WrittenAfter(*pB, *pA)) {
        Mark(pA, CONTENT_MARK_SHARED);
    } else if (WrittenAfter(*pA, *pB)) {
        Mark(pB, CONTENT_MARK_SHARED);
    } else {
        Mark(pA, CONTENT_MARK_SHARED);
        Mark(pB, CONTENT_MARK_SHARED);
    }
}

// Adds the claims of one file's runs and the file; false when the claims would pass the bound.
// A file none of whose runs claims a cluster is not added. With a union (sorted, apart), only
// the runs that overlap it are claimed.
template <class TFiles, class TClaims, class TUnion>
bool AddClaims(IFileProperties* pProperties, const std::vector<DATA_RUN>& runs, const TUnion* pUnion, TFiles* pFiles,
               TClaims* pClaims)
{
    const uint32_t nFile = static_cast<uint32_t>(pFiles->size());
    bool bAny = false;
    // The file's first clusters, in the order of its runs, that are known; the rest are a guess.
    uint64_t ullKnownLeft = pProperties->GetKnownLeadClusters();
    // A found file of which not even the first cluster is known to be its own (its reader found
    // another file's bytes where its start belongs) runs through other files' clusters as surely
    // as one its reader marked overwritten.
    const bool bNothingKnown = ullKnownLeft == 0;
    const auto add = [&](uint64_t ullStart, uint64_t ullEnd, bool bKnown) {
        if (ullStart >= ullEnd)
            return true;
        if (pUnion != nullptr) {
            // The first stretch of the union that ends past the claim's start.
            const auto it = std::upper_bound(pUnion->begin(), pUnion->end(), ullStart,
                                             [](uint64_t ull, const CLAIM& c) { return ull < c.ullEnd; });
            if (it == pUnion->end() || it->ullStart >= ullEnd)
                return true;
        }
        if (pClaims->size() >= kMostClaims)
            return false;
        pClaims->push_back(CLAIM{ullStart, ullEnd, nFile, bKnown});
        bAny = true;
        return true;
    };
    // Cluster 0 holds no file's data on EXT (block 0 stands for a hole) and NTFS (the boot
    // sector); FAT's runs count from the first data cluster (cluster 2), and a file may start there.
    const bool bZeroHolds = pProperties->GetPropertiesKind() == PROPERTIES_KIND_FAT;
    for (const DATA_RUN& run : runs) {
        const uint64_t ullKnown = std::min(ullKnownLeft, run.ullLength);
        ullKnownLeft -= ullKnown;
        if (run.ullStart == DATA_RUN_SPARSE_START || (run.ullStart == 0 && !bZeroHolds) || run.ullLength == 0)
            continue;
        const uint64_t ullEnd = run.ullLength > ~0ull - run.ullStart ? ~0ull : run.ullStart + run.ullLength;
        const uint64_t ullSplit = ullKnown > ~0ull - run.ullStart ? ~0ull : run.ullStart + ullKnown;
        if (!add(run.ullStart, ullSplit, true) || !add(ullSplit, ullEnd, false))
            return false;
    }
    if (!bAny)
        return true;
    CLAIMANT file;
    file.pProperties = static_cast<CFoundFileProperties*>(pProperties);
    file.ullIdentity = pProperties->GetFileIdentity();
    // The times vouch only for the clusters that are known (a deleted FAT file's first).
    Times(pProperties, &file.ullEarliest, &file.ullLatest);
    file.bLive = (pProperties->GetStatus() & 1) == 0;
    file.nMark = pProperties->GetContentMark();
    file.bClean = !file.bLive && file.nMark == CONTENT_MARK_NONE;
    file.bCrossing = !file.bLive && (file.nMark == CONTENT_MARK_OVERWRITTEN || bNothingKnown);
    pFiles->push_back(file);
    return true;
}

bool StartsBefore(const CLAIM& a, const CLAIM& b)
{
    return a.ullStart < b.ullStart;
}

// The claims of the files that are no live files, sorted by start; the live files are set aside
// in pLive. False when the claims would pass the bound.
bool ClaimNotLiveFiles(CFileNode* pRoot, CClaimants* pFiles, CClaims* pClaims, CLiveFiles* pLive)
{
    std::vector<DATA_RUN> runs;
    bool bTooMany = false;
    ForEachFileNode(pRoot, [&](CFileNode* pNode) {
        IFileProperties* pProperties = pNode->GetProperties();
        if (bTooMany || pProperties == nullptr || pProperties->GetPropertiesKind() == PROPERTIES_KIND_RAW ||
            (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) != 0)
            return;
        if ((pProperties->GetStatus() & 1) == 0)
            pLive->push_back(pProperties);
        else if (pProperties->GetNonResidentRuns(&runs))
            bTooMany = !AddClaims(pProperties, runs, static_cast<const CClaims*>(nullptr), pFiles, pClaims);
    });
    if (bTooMany)
        return false;
    std::sort(pClaims->begin(), pClaims->end(), StartsBefore);
    return true;
}

// The stretches the sorted claims cover, sorted and apart.
CClaims UnionOfClaims(const CClaims& claims)
{
    CClaims merged;
    for (const CLAIM& claim : claims) {
        if (!merged.empty() && claim.ullStart <= merged.back().ullEnd)
            merged.back().ullEnd = std::max(merged.back().ullEnd, claim.ullEnd);
        else
            merged.push_back(claim);
    }
    return merged;
}

// A live file's runs matter only where they meet a claim of a file that is no live file, and a
// volume's live files are most of its files: only those runs are claimed, merged into the sorted
// claims. False when the claims would pass the bound.
bool ClaimLiveFilesWhereTheyMeet(const CLiveFiles& live, CClaimants* pFiles, CClaims* pClaims)
{
    const CClaims merged = UnionOfClaims(*pClaims);
    const size_t nNotLive = pClaims->size();
    std::vector<DATA_RUN> runs;
    for (IFileProperties* pProperties : live) {
        if (pProperties->GetNonResidentRuns(&runs) && !AddClaims(pProperties, runs, &merged, pFiles, pClaims))
            return false;
    }
    // The live claims added after the sorted ones.
    if (pClaims->size() != nNotLive) {
        const auto itLive = pClaims->begin() + static_cast<std::ptrdiff_t>(nNotLive);
        std::sort(itLive, pClaims->end(), StartsBefore);
        std::inplace_merge(pClaims->begin(), itLive, pClaims->end(), StartsBefore);
    }
    return true;
}

// Drops from the claims still open those that end before the claim in hand starts.
void CloseClaimsBefore(const CLAIM& claim, CClaims* pActive)
{
    pActive->erase(
        std::remove_if(pActive->begin(), pActive->end(), [&](const CLAIM& a) { return a.ullEnd <= claim.ullStart; }),
        pActive->end());
}

// The known claims of files that are no live files alone, compared first: which of them were gone
// before another was written (sorted, for IsTaken).
CTakenPairs FindFilesGoneBeforeOthers(const CClaims& claims, const CClaimants& files)
{
    CTakenPairs taken;
    // The claims that reach past the start of the one in hand.
    CClaims active;
    uint64_t ullCompared = 0;
    for (const CLAIM& claim : claims) {
        if (ullCompared > kMostComparisons)
            break;
        if (!claim.bKnown || files[claim.nFile].bLive)
            continue;
        CloseClaimsBefore(claim, &active);
        ullCompared += active.size();
        for (const CLAIM& other : active)
            if (other.nFile != claim.nFile)
                NoteTaken(other, claim, files, &taken);
        active.push_back(claim);
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    return taken;
}

// Sweeps the sorted claims once, resolving each pair that overlaps; past the bound on
// comparisons, every claim that overlaps another marks its file and that other as sharing.
void ResolveOverlappingClaims(const CClaims& claims, const CTakenPairs& taken, CClaimants* pFiles)
{
    CClaimants& files = *pFiles;
    // The claims that reach past the start of the one in hand.
    CClaims active;
    uint64_t ullComparisons = 0;
    // The one of all claims so far that reaches furthest.
    uint64_t ullFurthest = 0;
    uint32_t nFurthest = 0;
    for (const CLAIM& claim : claims) {
        if (ullComparisons > kMostComparisons) {
            // Claims sorted by start: one overlaps an earlier one exactly when it starts before
            // the furthest end so far, and the claim that reaches there is among those it
            // overlaps; every claim that overlaps another is marked this way at least once.
            if (claim.ullStart < ullFurthest) {
                Mark(&files[nFurthest], CONTENT_MARK_SHARED);
                Mark(&files[claim.nFile], CONTENT_MARK_SHARED);
            }
        } else {
            CloseClaimsBefore(claim, &active);
            ullComparisons += active.size();
            for (const CLAIM& other : active)
                if (other.nFile != claim.nFile)
                    Resolve(other, claim, pFiles, taken);
            active.push_back(claim);
            // From here on a claim still open may overlap later ones without being compared.
            if (ullComparisons > kMostComparisons && active.size() > 1)
                for (const CLAIM& other : active)
                    Mark(&files[other.nFile], CONTENT_MARK_SHARED);
        }
        if (claim.ullEnd > ullFurthest) {
            ullFurthest = claim.ullEnd;
            nFurthest = claim.nFile;
        }
    }
}

// Stores the marks that changed on the files and counts them.
SHARED_CLUSTER_TOTALS StoreNewMarks(CClaimants* pFiles)
{
    SHARED_CLUSTER_TOTALS totals;
    for (CLAIMANT& file : *pFiles) {
        if (file.bLive || file.nMark == file.pProperties->GetContentMark())
            continue;
        file.pProperties->SetContentMark(file.nMark);
        if (file.nMark == CONTENT_MARK_OVERWRITTEN)
            ++totals.nOverwritten;
        else
            ++totals.nShared;
    }
    return totals;
}

} // namespace

SHARED_CLUSTER_TOTALS MarkSharedClusters(CFileNode* pRoot)
{
    CClaimants files;
    CClaims claims;
    CLiveFiles live;
    SHARED_CLUSTER_TOTALS leftOut;
    leftOut.bLeftOut = true;
    if (!ClaimNotLiveFiles(pRoot, &files, &claims, &live))
        return leftOut;
    if (files.empty())
        return SHARED_CLUSTER_TOTALS();
    if (!ClaimLiveFilesWhereTheyMeet(live, &files, &claims))
        return leftOut;
    const CTakenPairs taken = FindFilesGoneBeforeOthers(claims, files);
    ResolveOverlappingClaims(claims, taken, &files);
    return StoreNewMarks(&files);
}
