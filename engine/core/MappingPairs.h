// The mapping-pair string: NTFS's way of writing an attribute's runs, and the packed form in which
// the engine keeps every found file's runs (PackedDataRuns), so one codec serves both. Each pair is
// a header byte (low nibble: bytes of the length; high nibble: bytes of the start's signed delta to
// the previous non-sparse run's start, 0 for a sparse run), the length, then the delta, least
// significant byte first; a 0 header ends the string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteOrder.h"

// The start handed on for a sparse run (no clusters on the volume).
const uint64_t MAPPING_PAIR_SPARSE = ~0ull;

inline unsigned MappingPairLengthBytes(uint8_t byHeader)
{
    return byHeader & 0x0Fu;
}
inline unsigned MappingPairOffsetBytes(uint8_t byHeader)
{
    return byHeader >> 4;
}

// Length of the string up to and including its 0 header, stepping from header to header only
// within nSize bytes; 0 when no 0 header is met there or a header counts more than nMaxFieldBytes
// bytes for its length or its delta.
size_t MappingPairsLength(const uint8_t* pData, size_t nSize, unsigned nMaxFieldBytes);

// Hands each run of the string to visit(ullStart, ullLength), ullStart being the run's first
// cluster or MAPPING_PAIR_SPARSE (the starts add up with 64-bit wrapping). Stops at the 0 header,
// at the end of the input, at a header counting more than 8 bytes for a field, or at a pair that
// would run past the input (that pair is not handed on). True when the string ended at a 0 header
// or exactly at its end, false when it was cut short or malformed.
template <typename VISIT>
bool DecodeMappingPairs(const uint8_t* pData, size_t nSize, VISIT visit)
{
    size_t nPos = 0;
    uint64_t ullPreviousStart = 0;
    while (nPos < nSize && pData[nPos] != 0) {
        const unsigned nLengthBytes = MappingPairLengthBytes(pData[nPos]);
        const unsigned nOffsetBytes = MappingPairOffsetBytes(pData[nPos]);
        if (nLengthBytes > 8 || nOffsetBytes > 8 || nSize - nPos - 1 < nLengthBytes + nOffsetBytes)
            return false;
        const uint8_t* p = pData + nPos + 1;
        const uint64_t ullLength = rvd::LoadLEBytes(p, nLengthBytes);
        uint64_t ullOffset = 0;
        if (nOffsetBytes > 0) {
            // The delta is a two's-complement number of its own width.
            ullOffset = rvd::LoadLEBytes(p + nLengthBytes, nOffsetBytes);
            if (nOffsetBytes < 8 && (ullOffset & (1ull << (8 * nOffsetBytes - 1))))
                ullOffset |= ~0ull << (8 * nOffsetBytes);
        }
        ullPreviousStart += ullOffset;
        visit(nOffsetBytes > 0 ? ullPreviousStart : MAPPING_PAIR_SPARSE, ullLength);
        nPos += 1 + nLengthBytes + nOffsetBytes;
    }
    return true;
}

// Bytes (1..8) that v needs as a two's-complement number.
uint8_t SignedByteCount(int64_t v);

// Bytes the pair of one run takes, header included (ullStart MAPPING_PAIR_SPARSE for a sparse
// run); *pullPreviousStart is the start the delta counts from, and moves to ullStart.
size_t MappingPairSize(uint64_t ullStart, uint64_t ullLength, uint64_t* pullPreviousStart);
// Writes that pair at pOut (MappingPairSize bytes) and returns the byte after it. A length is
// written as a signed number: one with its top bit set takes all eight bytes, as it would
// otherwise read back as a small number from fewer.
uint8_t* WriteMappingPair(uint64_t ullStart, uint64_t ullLength, uint64_t* pullPreviousStart, uint8_t* pOut);
