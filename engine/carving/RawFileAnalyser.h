// The interface of every carving analyser: a header test that recognises the first sector of a
// file of its format, and a length rule that measures a hit whose header does not state its
// length by reading on from the hit's start through a sector device.
//
// Analysers read bytes from disk images that may be damaged or hostile. They are bounds-safe by
// construction: every multi-byte field is read with the getters of ByteOrder.h from a pointer
// that the window reader (SectorWindowReader.h) vouches for, every position is 64-bit, and no
// analyser relies on a fault being caught (the guards below catch C++ exceptions only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "EngineMemory.h"
#include "IStorageDevice.h"
#include "RawFileInfo.h"
#include "WinTypes.h"

// Declared with the other bounds of the length rules, below.
uint64_t GetCarvedSearchBound();

// The first bytes a format's header can start with, one bit per byte value. The raw search
// controller tries an analyser on a sector only when the sector's first byte is in its set;
// an analyser whose header may start with any byte leaves the set full.
struct LEAD_BYTE_SET {
    uint64_t bits[4];

    void Clear() { bits[0] = bits[1] = bits[2] = bits[3] = 0; }
    void Fill() { bits[0] = bits[1] = bits[2] = bits[3] = ~0ull; }
    void Add(uint8_t nByte) { bits[nByte >> 6] |= 1ull << (nByte & 63); }
    bool Has(uint8_t nByte) const { return (bits[nByte >> 6] >> (nByte & 63)) & 1; }
};

class IRawFileAnalyser : public CEngineObject {
public:
    IRawFileAnalyser() : m_nFileType(-1) {}
    virtual ~IRawFileAnalyser() {}

    // Works out the length of a hit whose header did not give it, reading from the record's start
    // sector through pDevice (the ring of recent runs during the scan, the partition or disk when
    // the tree of carved files is built), and stores it with pInfo->SetSize. The base leaves the
    // size unchanged and returns TRUE.
    virtual BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
    {
        (void)pInfo;
        (void)pDevice;
        return TRUE;
    }
    // Tests one sector (STORAGE_UNIT_BYTES bytes at pSector) as the first sector of a file of this
    // format. On a match sets the record's type (and its size where the header states it) and
    // returns TRUE; otherwise FALSE with the size 0 (the type may have been set: the next test sets
    // its own). Callers go through GuardedAnalyzeFileHeader, which checks the buffer's size.
    virtual BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) = 0;
    // Fills pSet with the first bytes this format's header can start with; the base allows any.
    virtual void GetLeadBytes(LEAD_BYTE_SET* pSet) { pSet->Fill(); }
    // For a format whose header may start with any byte but always holds one of a few bytes at a
    // fixed offset (below 512): that offset and those bytes, and TRUE. The controller then tries
    // the analyser only on sectors with such a byte there. The base has no key byte (FALSE).
    virtual BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
    {
        (void)pnOffset;
        (void)pSet;
        return FALSE;
    }

    // How far this format's length rule reads on at most (GetCarvedSearchBound unless the rule
    // only steps from record to record); a length that reaches it is no end found.
    virtual uint64_t GetSearchBound() { return GetCarvedSearchBound(); }

    // The analyser's own type number (a FILE_TYPE_ID; -1 for the custom analyser): copied into
    // each hit's group, by which the tree of carved files finds the analyser again.
    int32_t m_nFileType;

    IRawFileAnalyser(const IRawFileAnalyser&) = delete;
    IRawFileAnalyser& operator=(const IRawFileAnalyser&) = delete;
};

// The header test of the nSize bytes at pSector inside a guard: a buffer shorter than a sector and
// an exception count as no match.
BOOL GuardedAnalyzeFileHeader(IRawFileAnalyser* pAnalyser, const uint8_t* pSector, size_t nSize, CRawFileInfo* pInfo);
// The length rule inside a guard: FALSE when it threw (the record's size is then as the rule
// left it; callers decide what that means).
BOOL GuardedAnalyzeFileSize(IRawFileAnalyser* pAnalyser, CRawFileInfo* pInfo, IStorageDevice* pDevice,
                            bool* pbThrew = nullptr);

// The carved-size limit: the scan settings' "Maximal search size", read afresh at each call (a
// negative setting counts as 0). A length rule that finds no end of its file within its search
// keeps this many bytes, and the file is marked cut (CONTENT_MARK_CUT).
uint64_t GetCarvedSizeLimit();

// Ends a format states (a footer found, a chunk, box or record walk that closes, an end record)
// are kept past the carved-size limit up to this many bytes, so that the photos, videos and
// documents of today's devices come back whole with the default limit. It bounds every search,
// so a damaged file costs at most this much reading; a scan's ring of 20 runs holds it, so the
// scan measures such files from memory.
const uint64_t CARVED_END_CEILING_BYTES = 64ull << 20;

// Upper bound in bytes of the length searches and walks of a carved file (but the walks below):
// the carved-size limit, raised to CARVED_END_CEILING_BYTES. A length rule that runs into it
// without finding its file's end leaves a size of at least this bound (the walks stop at
// min(position, bound), the footer search at bound + 1).
uint64_t GetCarvedSearchBound();

// Length rules that only step from one record to the next by the lengths the records state (an
// MP4's boxes, a PNG's chunks, an ASF's objects) read a few bytes per record, so they follow a
// file as far as this: the videos of today's phones run to gigabytes.
const uint64_t CARVED_WALK_CEILING_BYTES = 4ull << 30;

// The bound of such a walk: the carved-size limit, raised to CARVED_WALK_CEILING_BYTES.
uint64_t GetCarvedWalkBound();

// The size to keep of a carved file whose length rule, reading on at most ullBound bytes (its
// analyser's GetSearchBound), left ullMeasured: a length that reached the bound is no end found,
// and is cut to the carved-size limit (*pbCut true; a rule with a bound of its own below the
// limit keeps the length it gives, marked cut all the same); any other measured length stands,
// past the limit too. bNoEnd: the rule itself said it found no end (CRawFileInfo::IsCut), at a
// bound the format sets (a JPEG's scan data runs at most width x height x 3 bytes).
uint64_t SettleCarvedSize(uint64_t ullMeasured, uint64_t ullBound, bool* pbCut, bool bNoEnd = false);

// The cut mark of a file that SettleCarvedSize cut, whose length rule left nRuleMark
// (CRawFileInfo::GetCutMark): where the rule stopped at another file's start and the size
// stands as measured, that; otherwise the maximal search size (CONTENT_MARK_CUT).
uint8_t SettledCutMark(uint8_t nRuleMark, uint64_t ullMeasured, uint64_t ullKept);
