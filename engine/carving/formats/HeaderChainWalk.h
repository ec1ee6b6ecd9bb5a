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
    HEADER_NONE,  // no member header here: the archive ends at the position (a hit's own first
                  // header not being one, the hit is no archive)
    HEADER_NEXT,  // a member: the position now names the next header
    HEADER_LAST,  // the last member: the position now names the archive's end
};

// The length walk over a chain of member headers from a hit, shared through pChains with the
// other hits of the same chain. step looks at the header at the position (the window reader's
// 512 readable bytes) and moves the position on. The size is the end's position, at most the
// search bound (GetCarvedSearchBound). step may read on through the reader (p is then no longer valid).
template <typename STEP>
BOOL WalkHeaderChain(CCarvingChainMemo* pChains, CRawFileInfo* pInfo, IStorageDevice* pDevice, STEP step)
{
    const uint64_t u64Limit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    CCarvingChainWalk chain(pChains, pDevice, pInfo->GetStartSector());
    uint64_t u64Pos = 0;
    const CHAIN_FOUND found = chain.Find(&u64Pos);
    if (found == CHAIN_ENDED) {
        pInfo->SetSize(std::min(u64Pos, u64Limit));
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
            if (u64Pos > u64Limit) {
                chain.Cut(u64Pos);
                break;
            }
            p = reader.Read(u64Pos);
            if (p == nullptr) {
                chain.Cut(u64Pos);
                break;
            }
        }
        const uint64_t u64Header = u64Pos;
        const HEADER_STEP eStep = step(p, &u64Pos, reader);
        if (eStep == HEADER_NONE) {
            if (u64Header == 0)
                return FALSE;
            chain.End(u64Pos);
            break;
        }
        if (eStep == HEADER_NEXT && u64Pos <= u64Header) {
            // A header whose lengths add up to nothing names itself as the next one: it is no
            // member, and the archive ends before it (a hit that starts with one is none).
            if (u64Header == 0)
                return FALSE;
            u64Pos = u64Header;
            chain.End(u64Pos);
            break;
        }
        chain.Pass(u64Header);
        if (eStep == HEADER_LAST) {
            chain.End(u64Pos);
            break;
        }
    }
    pInfo->SetSize(std::min(u64Pos, u64Limit));
    return TRUE;
}
