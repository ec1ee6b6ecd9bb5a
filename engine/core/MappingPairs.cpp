/*
 * Sizes, writes and measures mapping-pair strings. MappingPairSize and WriteMappingPair pick their
 * field widths through the same two helpers, so a pair takes exactly the bytes it was sized for.
 * Both move *pullPreviousStart, so a caller that sizes a run list and then writes it must reset
 * that start to the same value before each pass.
 */
#include "MappingPairs.h"

namespace {

uint8_t LengthByteCount(uint64_t ullLength)
{
    const int64_t llLength = static_cast<int64_t>(ullLength);
    // A length of 2^63 or more turns negative in the cast and takes all eight bytes.
    return llLength < 0 ? 8 : SignedByteCount(llLength);
}

// The bytes of the start's delta (0 for a sparse run); moves *pullPreviousStart on.
uint8_t OffsetByteCount(uint64_t ullStart, uint64_t* pullPreviousStart, int64_t* pllDelta)
{
    *pllDelta = static_cast<int64_t>(ullStart - *pullPreviousStart);
    // A sparse run writes no delta and leaves the previous start alone, so the next delta still
    // counts from the last run on the volume.
    if (ullStart == MAPPING_PAIR_SPARSE)
        return 0;
    *pullPreviousStart = ullStart;
    return SignedByteCount(*pllDelta);
}

} // namespace

size_t MappingPairsLength(const uint8_t* pData, size_t nSize, unsigned nMaxFieldBytes)
{
    size_t nPos = 0;
    while (nPos < nSize) {
        const uint8_t byHeader = pData[nPos];
        if (byHeader == 0)
            return nPos + 1;
        const unsigned nLengthBytes = MappingPairLengthBytes(byHeader);
        const unsigned nOffsetBytes = MappingPairOffsetBytes(byHeader);
        if (nLengthBytes > nMaxFieldBytes || nOffsetBytes > nMaxFieldBytes)
            return 0;
        // A header whose fields run past nSize ends the loop with 0.
        nPos += 1 + nLengthBytes + nOffsetBytes;
    }
    return 0;
}

uint8_t SignedByteCount(int64_t v)
{
    for (uint8_t n = 1; n < 8; ++n) {
        // With n = 1 the limit is 128, giving -128..127; v = 200 fails that and fits at n = 2,
        // where the limit is 32768.
        const int64_t llLimit = int64_t(1) << (8 * n - 1);
        if (v >= -llLimit && v < llLimit)
            return n;
    }
    return 8;
}

size_t MappingPairSize(uint64_t ullStart, uint64_t ullLength, uint64_t* pullPreviousStart)
{
    int64_t llDelta = 0;
    return 1u + LengthByteCount(ullLength) + OffsetByteCount(ullStart, pullPreviousStart, &llDelta);
}

uint8_t* WriteMappingPair(uint64_t ullStart, uint64_t ullLength, uint64_t* pullPreviousStart, uint8_t* pOut)
{
    int64_t llDelta = 0;
    const uint8_t nLengthBytes = LengthByteCount(ullLength);
    const uint8_t nOffsetBytes = OffsetByteCount(ullStart, pullPreviousStart, &llDelta);
    uint8_t* p = pOut;
    *p++ = static_cast<uint8_t>((nOffsetBytes << 4) | nLengthBytes);
    for (uint8_t b = 0; b < nLengthBytes; ++b)
        *p++ = static_cast<uint8_t>(ullLength >> (8 * b));
    for (uint8_t b = 0; b < nOffsetBytes; ++b)
        *p++ = static_cast<uint8_t>(static_cast<uint64_t>(llDelta) >> (8 * b));
    return p;
}
