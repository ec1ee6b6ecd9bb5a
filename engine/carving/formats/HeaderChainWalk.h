// The length walk of the archives that are a chain of member headers, each naming the next (LZH,
// TAR): from a hit, header to header, shared through a chain memo with the other hits of the
// same chain, so that a member header that happens to start a sector costs no second walk.
#pragma once

#include <algorithm>
#include <cstdint>

#include "CarvingChainMemo.h"
#include "RawFileAnalyser.h"
#include "SectorWindowReader.h"

// What a member header tells the walk of an archive's header chain.
enum HEADER_STEP {
    HEADER_NONE, // no member header here: the archive ends at the position (a hit's own first
                 // header not being one, the hit is no archive)
    HEADER_NEXT, // a member: the position now names the next header
    HEADER_LAST, // the last member: the position now names the archive's end
};

// The length walk over a chain of member headers from a hit, shared through pChains with the
// other hits of the same chain. step looks at the header at the position (the window reader's
// 512 readable bytes) and moves the position on. The size is the end's position, at most the
// search bound (GetCarvedSearchBound). step may read on through the reader (p is then no longer valid).
template <typename STEP>
BOOL WalkHeaderChain(CCarvingChainMemo* pChains, CRawFileInfo* pInfo, IStorageDevice* pDevice, STEP step)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    CCarvingChainWalk chain(pChains, pDevice, pInfo->GetStartSector());
    uint64_t ullPos = 0;
    const CHAIN_FOUND found = chain.Find(&ullPos);
    if (found == CHAIN_ENDED) {
        pInfo->SetSize(std::min(ullPos, ullLimit));
        return TRUE;
    }
    const uint8_t* p = nullptr;
    if (found == CHAIN_NONE) {
        p = reader.Read(0);
        if (p == nullptr)
            return FALSE;
    }
    for (bool bNextHeader = found == CHAIN_CUT;; bNextHeader = true) {
        if (bNextHeader) {
            if (ullPos > ullLimit) {
                chain.Cut(ullPos);
                break;
            }
            p = reader.Read(ullPos);
            if (p == nullptr) {
                chain.Cut(ullPos);
                break;
            }
        }
        const uint64_t ullHeader = ullPos;
        const HEADER_STEP eStep = step(p, &ullPos, reader);
        if (eStep == HEADER_NONE) {
            if (ullHeader == 0)
                return FALSE;
            chain.End(ullPos);
            break;
        }
        if (eStep == HEADER_NEXT && ullPos <= ullHeader) {
            // A header whose lengths add up to nothing names itself as the next one: it is no
            // member, and the archive ends before it (a hit that starts with one is none).
            if (ullHeader == 0)
                return FALSE;
            ullPos = ullHeader;
            chain.End(ullPos);
            break;
        }
        chain.Pass(ullHeader);
        if (eStep == HEADER_LAST) {
            chain.End(ullPos);
            break;
        }
    }
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}
