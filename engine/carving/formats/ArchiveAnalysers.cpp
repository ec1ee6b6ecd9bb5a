#include "ArchiveAnalysers.h"

#include <algorithm>
#include <cstring>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "ByteOrder.h"
#include "CarvingChainMemo.h"
#include "CarvingFormatRoutines.h"
#include "CarvingRingView.h"
#include "FileTypeId.h"
#include "HeaderChainWalk.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

const uint8_t RAR_MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t RAR_END_BLOCK[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

} // namespace

// ---------------------------------------------------------------------------------------------
FileRARAnalyser::FileRARAnalyser()
{
    m_nFileType = FILE_TYPE_RAR;
}

BOOL FileRARAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, RAR_MARKER, sizeof(RAR_MARKER)) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_RAR);
    return TRUE;
}

BOOL FileRARAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* p = reader.Read(0);
    if (p == nullptr)
        return FALSE;
    uint32_t dwLow = 0, dwHigh = 0;
    if (!GetRarBlockSize(p + sizeof(RAR_MARKER), static_cast<int>(STORAGE_UNIT_BYTES - sizeof(RAR_MARKER)), &dwLow,
                         &dwHigh))
        return FALSE;
    uint64_t ullPos = sizeof(RAR_MARKER) + ((static_cast<uint64_t>(dwHigh) << 32) | dwLow);
    if (ullPos > ullLimit) {
        pInfo->SetSize(ullLimit);
        return TRUE;
    }
    p = reader.Read(ullPos);
    if (p == nullptr)
        return FALSE;
    while (GetRarBlockSize(p, 32, &dwLow, &dwHigh)) {
        ullPos += (static_cast<uint64_t>(dwHigh) << 32) | dwLow;
        if (ullPos > ullLimit)
            break;
        p = reader.Read(ullPos);
        if (p == nullptr)
            return FALSE;
    }
    if (ullPos <= ullLimit) {
        // The end-of-archive block is only 7 bytes, too short for the block rules above.
        p = reader.Read(ullPos);
        if (p != nullptr && memcmp(p, RAR_END_BLOCK, sizeof(RAR_END_BLOCK)) == 0)
            ullPos += sizeof(RAR_END_BLOCK);
    }
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileGZAnalyser::FileGZAnalyser() : m_pStreams(nullptr)
{
    m_nFileType = FILE_TYPE_GZ;
}

BOOL FileGZAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (pSector[0] != 0x1F || pSector[1] != 0x8B || pSector[2] != 0x08)
        return FALSE;
    pInfo->SetType(FILE_TYPE_GZ);
    return TRUE;
}

namespace {

const uint8_t GZ_FLAG_HEADER_CRC = 0x02;
const uint8_t GZ_FLAG_EXTRA = 0x04;
const uint8_t GZ_FLAG_NAME = 0x08;
const uint8_t GZ_FLAG_COMMENT = 0x10;
const uint8_t GZ_FLAG_RESERVED = 0xE0;
// A member's file name or comment longer than this is not believed.
const uint64_t GZ_MAX_TEXT = 0x10000;
// Inflated bytes per member at most, as a multiple of the search bound: a stream that
// inflates further (deflate reaches about 1,000 to 1) is not measured to its end.
const uint64_t GZ_MAX_RATIO = 32;

// Steps over a zero-terminated text field at *pullPos; false when it has no end within bounds.
bool SkipGzText(SectorWindowReader& reader, uint64_t* pullPos)
{
    for (uint64_t n = 0; n < GZ_MAX_TEXT; ++n) {
        const uint8_t* p = reader.Read(*pullPos);
        if (p == nullptr)
            return false;
        ++*pullPos;
        if (p[0] == 0)
            return true;
    }
    return false;
}

enum GZ_MEMBER {
    GZ_MEMBER_NONE,     // no member starts here, or its header is broken
    GZ_MEMBER_WHOLE,    // a member whose trailer matches what its stream inflates to
    GZ_MEMBER_MISMATCH, // a stream that ends, followed by a trailer that does not match it
    GZ_MEMBER_BROKEN,   // a stream that fails to inflate, or runs past the limit or the device
};

// Bytes the inflaters write per call into the sink.
const size_t GZ_SINK_BYTES = 0x10000;

// The inflaters of one measurement and the sink that their output passes through (only its
// CRC-32 and count are kept), each made when first needed.
class CGzInflaters {
public:
    CGzInflaters() : m_pFast(nullptr), m_bZlib(false), m_pSink(nullptr) { memset(&m_Zlib, 0, sizeof(m_Zlib)); }
    ~CGzInflaters()
    {
        if (m_bZlib)
            inflateEnd(&m_Zlib);
        FreeMemory(m_pFast);
        FreeMemory(m_pSink);
    }
    CGzInflaters(const CGzInflaters&) = delete;
    CGzInflaters& operator=(const CGzInflaters&) = delete;

    // ISA-L's raw inflater (87 KiB of state, a plain record), as it was left.
    inflate_state* Fast()
    {
        if (m_pFast == nullptr)
            m_pFast = static_cast<inflate_state*>(AllocOrRaise(sizeof(inflate_state)));
        return m_pFast;
    }
    // The same, reset for a new stream and keeping the CRC-32 of what it inflates.
    inflate_state* NewFast()
    {
        inflate_state* pState = Fast();
        isal_inflate_init(pState);
        pState->crc_flag = ISAL_GZIP_NO_HDR;
        return pState;
    }
    // zlib's raw inflater, reset for a new stream; null when it cannot be made.
    z_stream* Zlib()
    {
        if (!m_bZlib) {
            if (inflateInit2(&m_Zlib, -MAX_WBITS) != Z_OK)
                return nullptr;
            m_bZlib = true;
        } else if (inflateReset(&m_Zlib) != Z_OK) {
            return nullptr;
        }
        return &m_Zlib;
    }
    // GZ_SINK_BYTES.
    uint8_t* Sink()
    {
        if (m_pSink == nullptr)
            m_pSink = static_cast<uint8_t*>(AllocOrRaise(GZ_SINK_BYTES));
        return m_pSink;
    }

private:
    inflate_state* m_pFast;
    z_stream m_Zlib;
    bool m_bZlib;
    uint8_t* m_pSink;
};

// How a deflate stream ended, or where its inflation stands.
struct GZ_STREAM_END {
    uint64_t ullPos; // the byte after the stream's last (WHOLE, MISMATCH), or how far it was read
    uint32_t dwCrc;  // CRC-32 and count of what it inflates to
    uint64_t ullOut;
};

// The exact rule: zlib inflates the stream at pEnd->ullPos. True when the stream ends (pEnd then
// names its end, CRC and count); false when it fails to inflate or runs past the limit or the
// device (pEnd->ullPos: how far it was read) or the ratio bound (all ones: no end found, cut).
bool InflateWithZlib(SectorWindowReader& reader, CGzInflaters& inflaters, uint64_t ullLimit, GZ_STREAM_END* pEnd)
{
    z_stream* pStream = inflaters.Zlib();
    if (pStream == nullptr)
        return false;
    uint8_t* const pSink = inflaters.Sink();
    const uint64_t ullMaxOut = ullLimit > UINT64_MAX / GZ_MAX_RATIO ? UINT64_MAX : ullLimit * GZ_MAX_RATIO;
    uint64_t ullPos = pEnd->ullPos;
    uint64_t ullOut = 0;
    uLong dwCrc = crc32(0, nullptr, 0);
    int nResult = Z_OK;
    while (nResult != Z_STREAM_END) {
        size_t nValid = 0, nWindow = 0;
        const uint8_t* p = ullPos <= ullLimit ? reader.Read(ullPos, &nValid, &nWindow) : nullptr;
        if (p == nullptr || ullOut > ullMaxOut) {
            pEnd->ullPos = ullOut > ullMaxOut ? UINT64_MAX : ullPos;
            return false;
        }
        uint64_t ullSpan = std::min(nValid, nWindow);
        ullSpan = std::min<uint64_t>(ullSpan, ullLimit - ullPos + 1);
        pStream->next_in = const_cast<Bytef*>(p);
        pStream->avail_in = static_cast<uInt>(ullSpan);
        // Inflates what this window holds; the window may not be read again before the stream
        // has taken all of it, so the output goes to a sink that is checked on the way.
        while (pStream->avail_in > 0 && nResult != Z_STREAM_END) {
            pStream->next_out = pSink;
            pStream->avail_out = static_cast<uInt>(GZ_SINK_BYTES);
            nResult = inflate(pStream, Z_NO_FLUSH);
            const size_t nProduced = GZ_SINK_BYTES - pStream->avail_out;
            dwCrc = crc32(dwCrc, pSink, static_cast<uInt>(nProduced));
            ullOut += nProduced;
            if ((nResult != Z_OK && nResult != Z_STREAM_END) || ullOut > ullMaxOut) {
                pEnd->ullPos = ullOut > ullMaxOut ? UINT64_MAX : ullPos + (ullSpan - pStream->avail_in);
                return false;
            }
        }
        ullPos += ullSpan - pStream->avail_in;
    }
    pEnd->ullPos = ullPos;
    pEnd->dwCrc = static_cast<uint32_t>(dwCrc);
    pEnd->ullOut = ullOut;
    return true;
}

// How the fast pass over a stream ended.
enum GZ_FAST {
    GZ_FAST_ENDED,   // the stream ends where zlib's would
    GZ_FAST_CUT,     // it runs past the limit or the device, where zlib's would
    GZ_FAST_UNSURE,  // anything else: the exact rule decides
    GZ_FAST_NOT_YET, // the scan's view cannot answer yet: the measurement is made again later
};

// The fast pass: ISA-L inflates the stream from pEnd->ullPos on (pEnd->ullOut bytes inflated
// before it; the inflater's state as inflaters.Fast() holds it), about three times as fast as
// zlib. Where it finds the stream's end, that end, CRC and count are zlib's (ISA-L's buffered bits
// are given back: the end is the byte after the stream's last bit). Both take every byte they are
// given short of the end, so a stream that runs past the limit or the device stops where zlib's
// stops (pEnd->ullPos). A stream that ISA-L refuses, and one that passes the ratio bound (checked
// after each piece of output, which the two cut differently), is left to zlib, whose stopping
// place is the rule. When the scan's view cannot answer a read yet, pEnd names where the
// inflation stands.
GZ_FAST InflateFast(SectorWindowReader& reader, CGzInflaters& inflaters, const CCarvingRingView* pView,
                    uint64_t ullLimit, GZ_STREAM_END* pEnd)
{
    inflate_state* pState = inflaters.Fast();
    uint8_t* const pSink = inflaters.Sink();
    const uint64_t ullMaxOut = ullLimit > UINT64_MAX / GZ_MAX_RATIO ? UINT64_MAX : ullLimit * GZ_MAX_RATIO;
    uint64_t ullPos = pEnd->ullPos;
    uint64_t ullOut = pEnd->ullOut;
    while (pState->block_state != ISAL_BLOCK_FINISH) {
        size_t nValid = 0, nWindow = 0;
        const uint8_t* p = ullPos <= ullLimit ? reader.Read(ullPos, &nValid, &nWindow) : nullptr;
        if (p == nullptr) {
            pEnd->ullPos = ullPos;
            pEnd->ullOut = ullOut;
            return pView != nullptr && pView->NeedsMore() ? GZ_FAST_NOT_YET : GZ_FAST_CUT;
        }
        uint64_t ullSpan = std::min(nValid, nWindow);
        ullSpan = std::min<uint64_t>(ullSpan, ullLimit - ullPos + 1);
        pState->next_in = const_cast<uint8_t*>(p);
        pState->avail_in = static_cast<uint32_t>(ullSpan);
        while (pState->avail_in > 0 && pState->block_state != ISAL_BLOCK_FINISH) {
            pState->next_out = pSink;
            pState->avail_out = static_cast<uint32_t>(GZ_SINK_BYTES);
            const uint32_t dwInBefore = pState->avail_in;
            const int nResult = isal_inflate(pState);
            const size_t nProduced = GZ_SINK_BYTES - pState->avail_out;
            ullOut += nProduced;
            if (nResult < 0 || ullOut > ullMaxOut)
                return GZ_FAST_UNSURE;
            // Nothing taken and nothing given: the inflater waits for more than this window.
            if (pState->avail_in == dwInBefore && nProduced == 0)
                break;
        }
        // What the inflater did not take is offered again by the next read; a window of which
        // it takes nothing at all is not offered again.
        if (pState->avail_in == ullSpan && pState->block_state != ISAL_BLOCK_FINISH)
            return GZ_FAST_UNSURE;
        ullPos += ullSpan - pState->avail_in;
        pState->next_in = nullptr;
    }
    // The bytes of the stream's last bits are taken; whole bytes the inflater read ahead are not.
    const uint64_t ullReadAhead = pState->read_in_length > 0 ? static_cast<uint64_t>(pState->read_in_length) / 8 : 0;
    if (pState->tmp_in_size != 0 || ullReadAhead > ullPos)
        return GZ_FAST_UNSURE;
    pEnd->ullPos = ullPos - ullReadAhead;
    pEnd->dwCrc = pState->crc;
    pEnd->ullOut = ullOut;
    return GZ_FAST_ENDED;
}

// Where the inflation of a member's stream stands when the scan's view stopped it: carried on
// by a later measurement of the same hit through the same view (CGzStreamMemo).
struct GZ_PAUSE {
    bool bPaused;            // in: carry on from here; out: stopped here
    uint64_t ullStreamStart; // the stream's first byte
    uint64_t ullPos;         // the next byte to inflate
    uint64_t ullOut;         // bytes inflated so far
};

// Measures the member at *pullPos. *pullPos then names the end of its trailer (WHOLE, MISMATCH)
// or how far the stream was read (BROKEN). With pPause->bPaused, the member's header was read and
// its inflation stands as pPause and inflaters.Fast() say. When the scan's view cannot answer yet,
// BROKEN with pPause->bPaused: where the inflation stands (what is measured now is thrown away).
GZ_MEMBER MeasureGzMember(SectorWindowReader& reader, CGzInflaters& inflaters, const CCarvingRingView* pView,
                          uint64_t ullLimit, uint64_t* pullPos, GZ_PAUSE* pPause)
{
    GZ_STREAM_END end = {0, 0, 0};
    if (pPause->bPaused) {
        end.ullPos = pPause->ullPos;
        end.ullOut = pPause->ullOut;
    } else {
        uint64_t ullPos = *pullPos;
        const uint8_t* p = reader.Read(ullPos);
        if (p == nullptr || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08 || (p[3] & GZ_FLAG_RESERVED) != 0)
            return GZ_MEMBER_NONE;
        const uint8_t byFlags = p[3];
        ullPos += 10;
        if (byFlags & GZ_FLAG_EXTRA) {
            p = reader.Read(ullPos);
            if (p == nullptr)
                return GZ_MEMBER_NONE;
            ullPos += 2 + static_cast<uint64_t>(rvd::LoadLE16(p));
        }
        if ((byFlags & GZ_FLAG_NAME) && !SkipGzText(reader, &ullPos))
            return GZ_MEMBER_NONE;
        if ((byFlags & GZ_FLAG_COMMENT) && !SkipGzText(reader, &ullPos))
            return GZ_MEMBER_NONE;
        if (byFlags & GZ_FLAG_HEADER_CRC)
            ullPos += 2;
        pPause->ullStreamStart = ullPos;
        end.ullPos = ullPos;
        inflaters.NewFast();
    }
    pPause->bPaused = false;

    const GZ_FAST eFast = InflateFast(reader, inflaters, pView, ullLimit, &end);
    if (eFast == GZ_FAST_NOT_YET) {
        pPause->bPaused = true;
        pPause->ullPos = end.ullPos;
        pPause->ullOut = end.ullOut;
        *pullPos = end.ullPos;
        return GZ_MEMBER_BROKEN;
    }
    if (eFast == GZ_FAST_CUT) {
        *pullPos = end.ullPos;
        return GZ_MEMBER_BROKEN;
    }
    if (eFast == GZ_FAST_UNSURE) {
        end.ullPos = pPause->ullStreamStart;
        if (!InflateWithZlib(reader, inflaters, ullLimit, &end)) {
            *pullPos = end.ullPos;
            return GZ_MEMBER_BROKEN;
        }
    }
    // The trailer: CRC-32 and size (modulo 2^32) of what the stream inflates to.
    const uint8_t* p = reader.Read(end.ullPos);
    if (p == nullptr) {
        *pullPos = end.ullPos;
        return GZ_MEMBER_BROKEN;
    }
    const bool bMatch = rvd::LoadLE32(p) == end.dwCrc && rvd::LoadLE32(p + 4) == static_cast<uint32_t>(end.ullOut);
    *pullPos = end.ullPos + 8;
    return bMatch ? GZ_MEMBER_WHOLE : GZ_MEMBER_MISMATCH;
}

} // namespace

// The inflations of GZ members that the scan's view stopped at bytes not read yet ("not yet",
// CarvingRingView.h): the inflater's state there, so that the measurement made again once more
// runs are read carries it on instead of inflating the member again from its start. The bytes the
// device of one session answers at a position never change (CarvingChainMemo.h), so the state is
// the one an unbroken inflation has there. A few hits are kept at once; outside a session nothing.
class CGzStreamMemo : public CEngineObject {
public:
    CGzStreamMemo() : m_ullUseCount(0)
    {
        for (SLOT& slot : m_Slots) {
            slot.ullKey = 0;
            slot.pDevice = nullptr;
            slot.ullStartSector = 0;
            slot.ullMemberStart = 0;
            slot.ullEnd = 0;
            slot.Pause = {false, 0, 0, 0};
            slot.ullUsed = 0;
            slot.pState = nullptr;
        }
    }
    ~CGzStreamMemo()
    {
        for (SLOT& slot : m_Slots)
            FreeMemory(slot.pState);
    }
    CGzStreamMemo(const CGzStreamMemo&) = delete;
    CGzStreamMemo& operator=(const CGzStreamMemo&) = delete;

    // Takes the paused inflation of the hit at ullStartSector, if one is kept: the member it is
    // in (*pullMemberStart), the end of the whole members before it (*pullEnd), where it stands
    // (*pPause) and the inflater's state (into pState). The slot is freed.
    bool Take(uint64_t ullKey, const IStorageDevice* pDevice, uint64_t ullStartSector, uint64_t* pullMemberStart,
              uint64_t* pullEnd, GZ_PAUSE* pPause, inflate_state* pState)
    {
        if (ullKey == 0)
            return false;
        for (SLOT& slot : m_Slots) {
            if (slot.ullKey != ullKey || slot.pDevice != pDevice || slot.ullStartSector != ullStartSector)
                continue;
            *pullMemberStart = slot.ullMemberStart;
            *pullEnd = slot.ullEnd;
            *pPause = slot.Pause;
            memcpy(pState, slot.pState, sizeof(inflate_state));
            slot.ullKey = 0;
            return true;
        }
        return false;
    }
    // Keeps a paused inflation in place of the one used longest ago.
    void Keep(uint64_t ullKey, const IStorageDevice* pDevice, uint64_t ullStartSector, uint64_t ullMemberStart,
              uint64_t ullEnd, const GZ_PAUSE& pause, const inflate_state* pState)
    {
        if (ullKey == 0)
            return;
        SLOT* pSlot = &m_Slots[0];
        for (SLOT& slot : m_Slots) {
            if (slot.ullKey == 0 || (slot.pDevice == pDevice && slot.ullStartSector == ullStartSector)) {
                pSlot = &slot;
                break;
            }
            if (slot.ullUsed < pSlot->ullUsed)
                pSlot = &slot;
        }
        if (pSlot->pState == nullptr)
            pSlot->pState = static_cast<inflate_state*>(AllocOrRaise(sizeof(inflate_state)));
        pSlot->ullKey = ullKey;
        pSlot->pDevice = pDevice;
        pSlot->ullStartSector = ullStartSector;
        pSlot->ullMemberStart = ullMemberStart;
        pSlot->ullEnd = ullEnd;
        pSlot->Pause = pause;
        pSlot->ullUsed = ++m_ullUseCount;
        memcpy(pSlot->pState, pState, sizeof(inflate_state));
    }

private:
    struct SLOT {
        uint64_t ullKey; // session; 0 = free
        const IStorageDevice* pDevice;
        uint64_t ullStartSector;
        uint64_t ullMemberStart;
        uint64_t ullEnd;
        GZ_PAUSE Pause;
        uint64_t ullUsed;
        inflate_state* pState;
    };
    static const int SLOTS = 4;
    SLOT m_Slots[SLOTS];
    uint64_t m_ullUseCount;
};

FileGZAnalyser::~FileGZAnalyser()
{
    delete m_pStreams;
}

BOOL FileGZAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Each member's deflate stream is inflated to its end; its 8-byte trailer follows. Members
    // written one after the other (gzip of several files into one, concatenated files) are one
    // file; the file ends before anything that is not a whole member.
    const uint64_t ullLimit = GetCarvedSearchBound();
    const uint64_t ullStartSector = pInfo->GetStartSector();
    SectorWindowReader reader(pDevice, ullStartSector);
    const CCarvingRingView* pView = dynamic_cast<const CCarvingRingView*>(pDevice);
    const uint64_t ullKey = pView != nullptr ? CCarvingChainSession::KeyFor(pDevice) : 0;
    CGzInflaters inflaters;
    uint64_t ullPos = 0;
    uint64_t ullEnd = 0;
    GZ_PAUSE pause = {false, 0, 0, 0};
    // A measurement that the view stopped before carries on where that one stood.
    if (ullKey != 0 && m_pStreams != nullptr)
        m_pStreams->Take(ullKey, pDevice, ullStartSector, &ullPos, &ullEnd, &pause, inflaters.Fast());
    for (;;) {
        const bool bFirst = ullPos == 0;
        const uint64_t ullMemberStart = ullPos;
        const GZ_MEMBER eMember = MeasureGzMember(reader, inflaters, pView, ullLimit, &ullPos, &pause);
        if (pause.bPaused) {
            if (ullKey != 0) {
                if (m_pStreams == nullptr)
                    m_pStreams = new CGzStreamMemo();
                m_pStreams->Keep(ullKey, pDevice, ullStartSector, ullMemberStart, ullEnd, pause, inflaters.Fast());
            }
            // Thrown away by the scan, which measures the hit again later.
            pInfo->SetSize(std::min(ullPos, ullLimit));
            return TRUE;
        }
        if (bFirst && eMember == GZ_MEMBER_NONE)
            return FALSE;
        // A first member whose stream breaks is kept as far as it was read (what inflates of it
        // is all there is); a first member ending in a wrong trailer still ends there.
        if (bFirst && eMember != GZ_MEMBER_WHOLE)
            ullEnd = ullPos;
        if (eMember != GZ_MEMBER_WHOLE)
            break;
        ullEnd = ullPos;
        if (ullPos > ullLimit)
            break;
    }
    pInfo->SetSize(std::min(ullEnd, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
namespace {

// A tar archive is a run of 512-byte blocks: headers, file data padded to a block, two zero
// blocks at the end.
const uint32_t TAR_BLOCK_BYTES = 512;
// What GNU tar and the other archivers write at a time by default: 20 blocks of 512 bytes.
const uint64_t TAR_RECORD_BYTES = 20 * TAR_BLOCK_BYTES;

bool IsZeroBlock(const uint8_t* p)
{
    for (uint32_t i = 0; i < TAR_BLOCK_BYTES; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

FileTARAnalyser::FileTARAnalyser()
{
    m_nFileType = FILE_TYPE_TAR;
}

BOOL FileTARAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector + 257, "ustar", 5) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_TAR);
    return TRUE;
}

uint64_t ParseTarOctal(const uint8_t* pField)
{
    uint64_t ullValue = 0;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = pField[i];
        const uint64_t ullDigit = (c >= '0' && c <= '7') ? c - '0' : 0;
        ullValue = ullValue * 8 + ullDigit;
    }
    return ullValue;
}

namespace {

// One step of a walk along an archive's member headers, at the header p at *pullPos.
HEADER_STEP TakeTarHeader(const uint8_t* p, uint64_t* pullPos, SectorWindowReader& reader)
{
    // A header that starts with a name character must carry the magic; headers of other
    // archivers (and the zero end block) start with other bytes and are taken as they are.
    if (p[0] >= 0x21 && p[0] <= 0x7F && memcmp(p + 257, "ustar", 5) != 0)
        return HEADER_NONE;
    *pullPos += TAR_BLOCK_BYTES;
    // A header with an empty name is the end block: the archive ends with it, and with the
    // second zero block that archivers write behind the first. Directories, links and empty
    // files also have size 0 but are followed by further members.
    if (p[0] == 0) {
        if (IsZeroBlock(p)) {
            const uint8_t* pNext = reader.Read(*pullPos);
            if (pNext != nullptr && IsZeroBlock(pNext))
                *pullPos += TAR_BLOCK_BYTES;
        }
        return HEADER_LAST;
    }
    *pullPos += (ParseTarOctal(p + 124) + TAR_BLOCK_BYTES - 1) / TAR_BLOCK_BYTES * TAR_BLOCK_BYTES;
    return HEADER_NEXT;
}

// What lies around an archive's end ullEnd (bytes from the hit's first byte): whether the two
// blocks before it are zero blocks, and how many zero blocks follow it, short of a whole record.
// False when a read was not answered (what was read is not the whole of it).
bool ReadTarEndPadding(IStorageDevice* pDevice, uint64_t ullStartSector, uint64_t ullEnd, bool* pbEndBlocks,
                       uint32_t* pnZeroBlocks)
{
    SectorWindowReader reader(pDevice, ullStartSector);
    bool bRead = true;
    *pbEndBlocks = true;
    for (uint64_t ullBlock = ullEnd - 2 * TAR_BLOCK_BYTES; ullBlock < ullEnd && *pbEndBlocks;
         ullBlock += TAR_BLOCK_BYTES) {
        const uint8_t* p = reader.Read(ullBlock);
        bRead = bRead && p != nullptr;
        *pbEndBlocks = p != nullptr && IsZeroBlock(p);
    }
    while (*pbEndBlocks && *pnZeroBlocks < TAR_RECORD_BYTES / TAR_BLOCK_BYTES - 1) {
        const uint8_t* p = reader.Read(ullEnd + 512ull * *pnZeroBlocks);
        bRead = bRead && p != nullptr;
        if (p == nullptr || !IsZeroBlock(p))
            break;
        ++*pnZeroBlocks;
    }
    return bRead;
}

} // namespace

BOOL FileTARAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Every member header is a hit of its own: a hit on the header chain of an archive measured
    // before takes that walk's end, or carries on where it was cut.
    const BOOL bMeasured = WalkHeaderChain(&m_Chains, pInfo, pDevice, TakeTarHeader);
    // Archivers write whole records (20 blocks): behind the two end blocks, zero blocks up to the
    // next record's start belong to the archive. Records count from the hit's own first byte, so
    // this is measured for each hit; what lies behind the end blocks is read once for all the
    // hits of one archive.
    const uint64_t ullLimit = GetCarvedSearchBound();
    uint64_t ullEnd = pInfo->GetSize();
    const uint64_t ullBase = pInfo->GetStartSector() * STORAGE_UNIT_BYTES;
    if (!bMeasured || ullEnd < 2 * TAR_BLOCK_BYTES || ullEnd % TAR_BLOCK_BYTES != 0 || ullEnd >= ullLimit ||
        pInfo->GetStartSector() > UINT64_MAX / STORAGE_UNIT_BYTES || ullEnd > UINT64_MAX - ullBase)
        return bMeasured;
    const uint64_t ullKey = CCarvingChainSession::KeyFor(pDevice);
    END_PADDING padding;
    if (ullKey != 0 && m_Padding.ullKey == ullKey && m_Padding.pDevice == pDevice &&
        m_Padding.ullEnd == ullBase + ullEnd) {
        padding = m_Padding;
    } else {
        padding.ullKey = ullKey;
        padding.pDevice = pDevice;
        padding.ullEnd = ullBase + ullEnd;
        const bool bRead =
            ReadTarEndPadding(pDevice, pInfo->GetStartSector(), ullEnd, &padding.bEndBlocks, &padding.nZeroBlocks);
        // Only what was read whole is remembered (a read the device could not answer yet may be
        // answered for a later hit).
        if (bRead && ullKey != 0)
            m_Padding = padding;
    }
    if (!padding.bEndBlocks)
        return bMeasured;
    const uint64_t ullWanted = (TAR_RECORD_BYTES - ullEnd % TAR_RECORD_BYTES) % TAR_RECORD_BYTES / TAR_BLOCK_BYTES;
    ullEnd += TAR_BLOCK_BYTES * std::min<uint64_t>(ullWanted, padding.nZeroBlocks);
    if (ullEnd > ullLimit)
        ullEnd -= (ullEnd - ullLimit + TAR_BLOCK_BYTES - 1) / TAR_BLOCK_BYTES * TAR_BLOCK_BYTES;
    pInfo->SetSize(ullEnd);
    return bMeasured;
}

// ---------------------------------------------------------------------------------------------

void FileRARAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x52);
}

void FileGZAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x1F);
}

IRawFileAnalyser* NewFileRARAnalyser()
{
    return new FileRARAnalyser;
}
IRawFileAnalyser* NewFileGZAnalyser()
{
    return new FileGZAnalyser;
}
IRawFileAnalyser* NewFileTARAnalyser()
{
    return new FileTARAnalyser;
}

BOOL FileTARAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The "ustar" magic at offset 257.
    *pnOffset = 257;
    pSet->Clear();
    pSet->Add('u');
    return TRUE;
}

BOOL FileRARAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "Rar!".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('a');
    return TRUE;
}

BOOL FileGZAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The magic 1F 8B.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x8B);
    return TRUE;
}
