// The GIF analyser: recognises a GIF header and measures the file by walking its blocks
// (extensions, images and their chains of data sub-blocks) up to the trailer.

#include "DrawingAnalysers.h"

#include <algorithm>
#include <cstring>

#include "CarvingChainMemo.h"
#include "FileTypeId.h"
#include "IStorageDevice.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

// ----- GIF ------------------------------------------------------------------------------------
// Reads single bytes of a GIF through the window, never past the search bound.
class CGifCursor {
public:
    CGifCursor(SectorWindowReader& reader, uint64_t ullLimit) : m_reader(reader), m_ullLimit(ullLimit) {}
    // False when the byte cannot be read or lies beyond the limit.
    bool ByteAt(uint64_t ullPos, uint8_t* pByte)
    {
        if (ullPos > m_ullLimit)
            return false;
        const uint8_t* p = m_reader.Read(ullPos);
        if (p == nullptr)
            return false;
        *pByte = p[0];
        return true;
    }

private:
    SectorWindowReader& m_reader;
    uint64_t m_ullLimit;
};

const uint8_t GIF_IMAGE = 0x2C;
const uint8_t GIF_EXTENSION = 0x21;
const uint8_t GIF_TRAILER = 0x3B;
// A byte some writers leave before an image descriptor; the walk then looks for the descriptor.
const uint8_t GIF_STRAY = 0x66;
const int GIF_SEPARATOR_SEARCH = 512;

uint64_t GifColourTableBytes(uint8_t nPacked)
{
    return (nPacked & 0x80) ? 3ull << ((nPacked & 7) + 1) : 0;
}

// The steps of a GIF length walk: each reads the byte at the walk's position.
enum GIF_STEP : uint8_t {
    GIF_FIRST,       // the block after the header and the global colour table
    GIF_EXT_CHAIN,   // a length byte of an extension's sub-blocks
    GIF_IMAGE_CHAIN, // a length byte of an image's data sub-blocks
    GIF_AFTER_EXT,   // the block after an extension
    GIF_AFTER_IMAGE, // the block after an image
    GIF_SEARCH,      // a byte of the search for an image separator
    GIF_DESCRIPTOR,  // an image descriptor's packed byte
};

enum GIF_SHARED {
    GIF_SHARED_NONE,   // walk on
    GIF_SHARED_ENDED,  // the walk ends where another one ended
    GIF_SHARED_FAILED, // the walk fails as another one did
    GIF_SHARED_CUT,    // walk on from where another one was cut
};

// One GIF length walk from one hit, sharing the chains of sub-blocks in the memo (DrawingAnalysers.h).
class CGifWalk {
public:
    CGifWalk(CGifWalkMemo* pMemo, const IStorageDevice* pDevice, uint64_t ullStartSector, uint64_t ullLimit)
        : m_pMemo(pMemo), m_ullStart(0), m_ullLastByte(0), m_ullLastRead(0), m_nGroup(NO_GROUP)
    {
        const uint64_t ullKey = CCarvingChainSession::KeyFor(pDevice);
        if (ullKey == 0 || ullStartSector >= (POSITION_END / STORAGE_UNIT_BYTES)) {
            m_pMemo = nullptr;
            return;
        }
        m_ullStart = ullStartSector * STORAGE_UNIT_BYTES;
        m_ullLastByte = ullLimit > UINT64_MAX - m_ullStart ? UINT64_MAX : m_ullStart + ullLimit;
        CGifWalkMemo& memo = *m_pMemo;
        if (memo.ullKey != ullKey || memo.pDevice != pDevice || memo.Groups.size() >= CGifWalkMemo::MAX_POSITIONS) {
            memo.ullKey = ullKey;
            memo.pDevice = pDevice;
            memo.Positions.clear();
            memo.Groups.clear();
        }
        // Hits come in ascending order (retries aside): a walk never reads before its first byte.
        memo.Positions.erase(memo.Positions.begin(), memo.Positions.lower_bound(m_ullStart * 2));
        if (memo.Positions.empty())
            memo.Groups.clear();
    }
    // A walk left unfinished (the read threw) leaves nothing to share.
    ~CGifWalk()
    {
        if (m_nGroup != NO_GROUP)
            m_pMemo->Groups[m_nGroup].nState = CGifWalkMemo::GROUP_DEAD;
    }
    CGifWalk(const CGifWalk&) = delete;
    CGifWalk& operator=(const CGifWalk&) = delete;

    // The walk reached the length byte at ullPos of a chain. Ended: *pullEnd receives the
    // position the walk ends at; cut: the step, position and search count to go on with.
    GIF_SHARED Reach(uint64_t ullPos, bool bImage, uint64_t* pullEnd, uint8_t* pnStep, uint64_t* pullPos, int* pnSearch)
    {
        if (m_pMemo == nullptr || ullPos >= POSITION_END - m_ullStart)
            return GIF_SHARED_NONE;
        CGifWalkMemo& memo = *m_pMemo;
        const uint64_t ullKey = (m_ullStart + ullPos) * 2 + (bImage ? 1 : 0);
        auto it = memo.Positions.lower_bound(ullKey);
        if (it != memo.Positions.end() && it->first == ullKey) {
            const uint32_t nRoot = Root(it->second);
            CGifWalkMemo::GROUP& group = memo.Groups[nRoot];
            const bool bOutcome = group.nState == CGifWalkMemo::GROUP_ENDED ||
                                  group.nState == CGifWalkMemo::GROUP_FAILED || group.nState == CGifWalkMemo::GROUP_CUT;
            // Shared only when every byte the other walk read from here lies within this limit.
            if (nRoot == m_nGroup || !bOutcome || group.ullMaxRead > m_ullLastByte)
                return GIF_SHARED_NONE;
            // This walk's positions so far lead to the same outcome.
            group.ullMaxRead = std::max(group.ullMaxRead, m_ullStart + m_ullLastRead);
            if (m_nGroup != NO_GROUP)
                memo.Groups[m_nGroup].nParent = nRoot;
            m_nGroup = NO_GROUP;
            if (group.nState == CGifWalkMemo::GROUP_ENDED) {
                *pullEnd = group.ullPos - m_ullStart;
                return GIF_SHARED_ENDED;
            }
            if (group.nState == CGifWalkMemo::GROUP_FAILED)
                return GIF_SHARED_FAILED;
            group.nState = CGifWalkMemo::GROUP_WALKING;
            m_nGroup = nRoot;
            *pnStep = group.nPhase;
            *pullPos = group.ullPos - m_ullStart;
            *pnSearch = group.nSearch;
            return GIF_SHARED_CUT;
        }
        if (memo.Positions.size() >= CGifWalkMemo::MAX_POSITIONS)
            return GIF_SHARED_NONE;
        if (m_nGroup == NO_GROUP) {
            m_nGroup = static_cast<uint32_t>(memo.Groups.size());
            memo.Groups.push_back({m_nGroup, CGifWalkMemo::GROUP_WALKING, 0, 0, 0, m_ullStart + m_ullLastRead});
        }
        memo.Positions.emplace_hint(it, ullKey, m_nGroup);
        return GIF_SHARED_NONE;
    }
    // The byte at ullPos was read (positions only grow).
    void Read(uint64_t ullPos) { m_ullLastRead = ullPos; }
    // The walk ended at ullPos, or failed on the bytes it read.
    void End(uint64_t ullPos, bool bFailed)
    {
        if (m_nGroup == NO_GROUP)
            return;
        CGifWalkMemo::GROUP& group = m_pMemo->Groups[m_nGroup];
        group.nState = bFailed ? CGifWalkMemo::GROUP_FAILED : CGifWalkMemo::GROUP_ENDED;
        group.ullPos = m_ullStart + ullPos;
        group.ullMaxRead = std::max(group.ullMaxRead, m_ullStart + m_ullLastRead);
        m_nGroup = NO_GROUP;
    }
    // The read of step nStep at ullPos failed.
    void Cut(uint8_t nStep, uint64_t ullPos, int nSearch)
    {
        if (m_nGroup == NO_GROUP)
            return;
        CGifWalkMemo::GROUP& group = m_pMemo->Groups[m_nGroup];
        group.nState = ullPos < POSITION_END - m_ullStart ? CGifWalkMemo::GROUP_CUT : CGifWalkMemo::GROUP_DEAD;
        group.nPhase = nStep;
        group.nSearch = static_cast<uint16_t>(nSearch);
        group.ullPos = m_ullStart + ullPos;
        group.ullMaxRead = std::max(group.ullMaxRead, m_ullStart + m_ullLastRead);
        m_nGroup = NO_GROUP;
    }

private:
    static const uint32_t NO_GROUP = UINT32_MAX;
    // Absolute positions kept lie below this (twice it still fits).
    static const uint64_t POSITION_END = uint64_t(1) << 62;

    uint32_t Root(uint32_t n)
    {
        std::vector<CGifWalkMemo::GROUP>& groups = m_pMemo->Groups;
        while (groups[n].nParent != n) {
            groups[n].nParent = groups[groups[n].nParent].nParent;
            n = groups[n].nParent;
        }
        return n;
    }

    CGifWalkMemo* m_pMemo;  // null: nothing is shared
    uint64_t m_ullStart;    // absolute byte of the hit
    uint64_t m_ullLastByte; // absolute: the last byte within the search bound
    uint64_t m_ullLastRead; // the last byte read, from the hit
    uint32_t m_nGroup;      // the group this walk's positions join; NO_GROUP: none yet
};

// Moves a walk in step *pnStep on past the byte nByte at *pullPos; true when that byte ends the
// file (the trailer, or a byte no block starts with after a block).
bool TakeGifByte(uint8_t nByte, uint8_t* pnStep, uint64_t* pullPos, int* pnSearch)
{
    bool bBlockEnds = false;
    switch (*pnStep) {
    case GIF_EXT_CHAIN:
    case GIF_IMAGE_CHAIN:
        if (nByte == 0) {
            *pnStep = *pnStep == GIF_EXT_CHAIN ? GIF_AFTER_EXT : GIF_AFTER_IMAGE;
            *pullPos += 1;
        } else {
            *pullPos += static_cast<uint64_t>(nByte) + 1;
        }
        return false;
    case GIF_DESCRIPTOR:
        // The local colour table, the LZW code size, then the image data.
        *pullPos += 1 + GifColourTableBytes(nByte) + 1;
        *pnStep = GIF_IMAGE_CHAIN;
        return false;
    case GIF_SEARCH:
        ++*pnSearch;
        break;
    case GIF_AFTER_EXT:
        // The trailer may follow an extension directly (a comment after the last image).
        bBlockEnds = nByte == GIF_TRAILER;
        *pnSearch = 0;
        break;
    default:
        bBlockEnds = nByte != GIF_IMAGE && nByte != GIF_EXTENSION && nByte != GIF_STRAY;
        *pnSearch = 0;
        break;
    }
    if (bBlockEnds)
        return true;
    if (*pnStep != GIF_SEARCH && nByte == GIF_EXTENSION) {
        // Extension: its introducer, its label, then its sub-blocks.
        *pullPos += 2;
        *pnStep = GIF_EXT_CHAIN;
    } else if (nByte == GIF_IMAGE) {
        // Image descriptor: separator, left, top, width, height, packed byte.
        *pullPos += 9;
        *pnStep = GIF_DESCRIPTOR;
    } else {
        ++*pullPos;
        *pnStep = GIF_SEARCH;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
FileGIFAnalyser::FileGIFAnalyser()
{
    m_nFileType = FILE_TYPE_GIF;
}

BOOL FileGIFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "GIF87a", 6) != 0 && memcmp(pSector, "GIF89a", 6) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_GIF);
    return TRUE;
}

BOOL FileGIFAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* p = reader.Read(0);
    if (p == nullptr)
        return FALSE;
    CGifCursor cursor(reader, ullLimit);
    CGifWalk walk(&m_Walks, pDevice, pInfo->GetStartSector(), ullLimit);
    uint8_t nStep = GIF_FIRST;
    uint64_t ullPos = 13 + GifColourTableBytes(p[10]);
    int nSearch = 0;
    uint8_t nByte = 0;
    for (;;) {
        if (nStep == GIF_EXT_CHAIN || nStep == GIF_IMAGE_CHAIN) {
            uint64_t ullEnd = 0;
            switch (walk.Reach(ullPos, nStep == GIF_IMAGE_CHAIN, &ullEnd, &nStep, &ullPos, &nSearch)) {
            case GIF_SHARED_ENDED:
                pInfo->SetSize(std::min(ullEnd + 1, ullLimit));
                return TRUE;
            case GIF_SHARED_FAILED:
                return FALSE;
            default:
                break;
            }
        }
        if (nStep == GIF_SEARCH && nSearch >= GIF_SEPARATOR_SEARCH) {
            walk.End(ullPos, true);
            return FALSE;
        }
        if (!cursor.ByteAt(ullPos, &nByte)) {
            walk.Cut(nStep, ullPos, nSearch);
            // Data that runs to the end of what can be read ends the file after its last image.
            if (nStep != GIF_AFTER_IMAGE)
                return FALSE;
            break;
        }
        walk.Read(ullPos);
        if (TakeGifByte(nByte, &nStep, &ullPos, &nSearch))
            break;
    }
    walk.End(ullPos, false);
    pInfo->SetSize(std::min(ullPos + 1, ullLimit));
    return TRUE;
}

void FileGIFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x47);
}

BOOL FileGIFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "GIF87a" or "GIF89a".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('I');
    return TRUE;
}

IRawFileAnalyser* NewFileGIFAnalyser()
{
    return new FileGIFAnalyser;
}
