/*
 * Reads a scanned medium for the copy-out and accounts for every byte it could not read. Read
 * dispatches on the source kind: a disk window goes through ReadWindow, then ReadRaw, then
 * ReadSectors; a drive letter goes through ReadRaw; an engine device goes through ReadDevice, then
 * ReadDeviceSectors, then ReadDevicePieces. Disks and letters are opened once into slots kept
 * under a mutex, and their sector readers share the bad-sector map that KnowStoredStretches can
 * seed from the store. Whatever is not read is zeroed and reported as a BAD_RANGE through
 * AddBadRange. Disk and letter failures also raise m_bFailedRead.
 */
#include "SourceReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DiskDevice.h"
#include "IStorageDevice.h"
#include "ResultStoreLoader.h"
#include "Veskel.h"

namespace tessary {

namespace {

// Piece sizes of the retries after a failed read: 64 KiB, then single 512-byte sectors.
const size_t RETRY_PIECES[] = {65536, 512};
// Two levels: a failed read is split into 64 KiB pieces, a failed 64 KiB piece into single
// sectors, and a failed sector becomes zeros.
constexpr int RETRY_LEVELS = sizeof(RETRY_PIECES) / sizeof(RETRY_PIECES[0]);

// Largest read handed to an engine device at once: its disks refuse more than 8192 sectors.
constexpr uint64_t DEVICE_READ_SECTORS = 2048;

// Zeros the bytes of a read from nInside on, which lie past the end of what strDevice holds for
// it (nReason: BAD_RANGE_PAST_END or BAD_RANGE_PAST_VOLUME), and names them so; false when there
// are such bytes.
bool ZeroPastEnd(uint8_t* pBuffer, size_t nInside, size_t nBytes, const std::string& strDevice, uint64_t ullOffset,
                 int nReason, std::vector<BAD_RANGE>* pvecBad)
{
    // Example: with nBytes 4096 and nInside 1024, bytes 1024..4095 are zeroed and reported at
    // ullOffset + 1024 for 3072 bytes.
    if (nInside >= nBytes)
        return true;
    std::memset(pBuffer + nInside, 0, nBytes - nInside);
    BAD_RANGE bad;
    bad.strDevice = strDevice;
    bad.ullOffset = ullOffset + nInside;
    bad.ullBytes = nBytes - nInside;
    bad.nReason = nReason;
    AddBadRange(pvecBad, bad);
    return false;
}

} // namespace

// The name is also the strDevice that AddBadRange compares before merging, so ranges merge only
// under the same name.
std::string DiskName(DWORD dwDisk)
{
    return "disk " + std::to_string(dwDisk);
}

std::string DriveName(char chLetter)
{
    return std::string("drive ") + chLetter + ":";
}

// Each member extent, from its start up to but not including start + sectors, is intersected with
// its disk's kept bad ranges. Offsets count on the member disk, not the volume. Example: a member
// at sector 1000 of 500 sectors and an area 1400..2000 give sectors 1400..1500, reported at byte
// 716800 for 51200 bytes with 512-byte units.
void AddMemberDiskAreas(const VOLUME_SOURCE& source, std::vector<BAD_RANGE>* pvecBad)
{
    for (const MEMBER_EXTENT& member : source.vecMembers) {
        const uint64_t ullEnd = member.ullStart + member.ullSectors;
        for (const BAD_SECTOR_RANGE& area : member.pDisk->GetSectorReader().GetBadSectorRanges()) {
            const uint64_t ullFirst = std::max(member.ullStart, area.ullStart);
            const uint64_t ullLast = std::min(ullEnd, area.ullEnd);
            if (ullFirst >= ullLast)
                continue;
            BAD_RANGE bad;
            bad.strDevice = DiskName(static_cast<DWORD>(member.pDisk->GetDiskNumber()));
            bad.ullOffset = ullFirst * STORAGE_UNIT_BYTES;
            bad.ullBytes = (ullLast - ullFirst) * STORAGE_UNIT_BYTES;
            bad.nReason = BAD_RANGE_MEMBER_AREA;
            AddBadRange(pvecBad, bad);
        }
    }
}

// The first call, with no buffer, asks for the number of pairs; the second fills (start, end)
// pairs. The loops stop at whichever is smaller, the returned count or the buffer, in case the
// count grew between calls. Example: pairs (100,108) and (500,501) give 9 sectors in 2 stretches.
uint64_t KnowStoredStretches(DWORD dwDisk, uint32_t* pnStretches)
{
    *pnStretches = 0;
    const PFN_GET_UNREADABLE_STRETCHES pfnGet = LoadUnreadableStretchesReader();
    if (pfnGet == nullptr || dwDisk >= static_cast<DWORD>(rvdplat::kMaxPhysicalDrives))
        return 0;
    std::vector<uint64_t> vecPairs(2 * static_cast<size_t>(pfnGet(dwDisk, nullptr, 0)));
    if (vecPairs.empty())
        return 0;
    const uint32_t nPairs = pfnGet(dwDisk, vecPairs.data(), static_cast<uint32_t>(vecPairs.size() / 2));
    uint64_t ullSectors = 0;
    for (uint32_t i = 0; i < nPairs && 2 * static_cast<size_t>(i) + 1 < vecPairs.size(); ++i) {
        ullSectors += vecPairs[2 * i + 1] - vecPairs[2 * i];
        ++*pnStretches;
    }
    // The drive is opened only to reach its shared map. When the open fails, the total is still
    // returned but nothing is added to the map.
    rvdplat::CRawDevice device;
    if (!device.OpenPhysicalDrive(static_cast<int>(dwDisk)))
        return ullSectors;
    const std::shared_ptr<CBadSectorMap> pMap = SharedBadSectorMap(device);
    // The scan tried them as often as the bad-sector option asks: no retries are left.
    for (uint32_t i = 0; i < nPairs && 2 * static_cast<size_t>(i) + 1 < vecPairs.size(); ++i)
        pMap->Add(BAD_SECTOR_RANGE{vecPairs[2 * i], vecPairs[2 * i + 1], 0});
    LogInfo("Copy-out: %u unreadable stretches of disk %u are known from the scan", static_cast<unsigned>(nPairs),
            static_cast<unsigned>(dwDisk));
    return ullSectors;
}

// A zero-byte range is dropped. Only the last entry can absorb a new range, and only when the
// device name, reason and errno match and the new range starts exactly where it ends. Example:
// last at 4096 for 512 plus new at 4608 for 512 gives one range at 4096 for 1024. A range that
// continues an older entry is appended instead.
void AddBadRange(std::vector<BAD_RANGE>* pvecBad, const BAD_RANGE& range)
{
    if (range.ullBytes == 0)
        return;
    if (!pvecBad->empty()) {
        BAD_RANGE& last = pvecBad->back();
        if (last.nReason == range.nReason && last.nError == range.nError &&
            last.ullOffset + last.ullBytes == range.ullOffset && last.strDevice == range.strDevice) {
            last.ullBytes += range.ullBytes;
            return;
        }
    }
    pvecBad->push_back(range);
}

CSourceReader::CSourceReader() = default;
CSourceReader::~CSourceReader() = default;

// One slot per disk number, made under the lock and kept for the reader's life, so the returned
// pointer stays valid. A failed open is recorded in nOpenError and never retried, so every later
// read reports BAD_RANGE_NO_DISK at once.
CSourceReader::DEVICE_SLOT* CSourceReader::DiskSlot(DWORD dwDisk)
{
    std::lock_guard<std::mutex> lock(m_SlotLock);
    auto it = m_Disks.find(dwDisk);
    if (it != m_Disks.end())
        return it->second.get();
    auto pSlot = std::make_unique<DEVICE_SLOT>();
    // A number beyond the platform's drive count gets ENODEV without any open.
    if (dwDisk >= static_cast<DWORD>(rvdplat::kMaxPhysicalDrives))
        pSlot->nOpenError = ENODEV;
    else if (!pSlot->Device.OpenPhysicalDrive(static_cast<int>(dwDisk)))
        pSlot->nOpenError = errno != 0 ? errno : ENODEV;
    else if (!pSlot->Device.GetLengthInfo(&pSlot->ullLength))
        pSlot->ullLength = UINT64_MAX;
    // Only an opened device is bound to the sector reader; ReadRaw never reaches the reader of a
    // failed slot.
    if (pSlot->nOpenError == 0)
        pSlot->Reader.Bind(pSlot->Device);
    DEVICE_SLOT* p = pSlot.get();
    m_Disks.emplace(dwDisk, std::move(pSlot));
    return p;
}

// Works like DiskSlot, but is keyed by drive letter and has no range check.
CSourceReader::DEVICE_SLOT* CSourceReader::LetterSlot(char chLetter)
{
    std::lock_guard<std::mutex> lock(m_SlotLock);
    auto it = m_Letters.find(chLetter);
    if (it != m_Letters.end())
        return it->second.get();
    auto pSlot = std::make_unique<DEVICE_SLOT>();
    if (!pSlot->Device.OpenVolume(chLetter))
        pSlot->nOpenError = errno != 0 ? errno : ENODEV;
    else if (!pSlot->Device.GetLengthInfo(&pSlot->ullLength))
        pSlot->ullLength = UINT64_MAX;
    if (pSlot->nOpenError == 0)
        pSlot->Reader.Bind(pSlot->Device);
    DEVICE_SLOT* p = pSlot.get();
    m_Letters.emplace(chLetter, std::move(pSlot));
    return p;
}

// A zero-byte read returns true and adds nothing.
bool CSourceReader::Read(const VOLUME_SOURCE& source, uint64_t ullOffset, uint8_t* pBuffer, size_t nBytes,
                         std::vector<BAD_RANGE>* pvecBad)
{
    if (nBytes == 0)
        return true;
    BAD_RANGE bad;
    bad.strDevice = source.strName;
    bad.ullOffset = ullOffset;
    bad.ullBytes = nBytes;
    // An end past 2^64 cannot lie on any device. The range then carries the offset in sectors, as
    // BAD_RANGE documents for BAD_RANGE_BAD_POSITION.
    if (ullOffset > UINT64_MAX - nBytes) {
        std::memset(pBuffer, 0, nBytes);
        bad.ullOffset = ullOffset / STORAGE_UNIT_BYTES;
        bad.nReason = BAD_RANGE_BAD_POSITION;
        AddBadRange(pvecBad, bad);
        return false;
    }
    switch (source.nKind) {
    case SOURCE_DISK_WINDOW:
        return ReadWindow(source, ullOffset, pBuffer, nBytes, pvecBad);
    case SOURCE_DRIVE_LETTER:
        return ReadRaw(LetterSlot(source.chLetter), source.strName, ullOffset, pBuffer, nBytes, pvecBad);
    case SOURCE_DEVICE:
        if (source.pDevice != nullptr)
            return ReadDevice(source, ullOffset, pBuffer, nBytes, pvecBad);
        break;
    default:
        break;
    }
    // SOURCE_MISSING, or SOURCE_DEVICE without a device, lands here: the whole request is zeros
    // with ENODEV.
    std::memset(pBuffer, 0, nBytes);
    bad.nReason = BAD_RANGE_NO_DISK;
    bad.nError = ENODEV;
    AddBadRange(pvecBad, bad);
    return false;
}

// Returns true only when the stretch is proven past the end. Every doubtful case returns false so
// the caller reads, and the range is added only on the true path. A window reports on the disk's
// name and byte offsets, like ReadWindow.
bool CSourceReader::SkipPastEnd(const VOLUME_SOURCE& source, uint64_t ullOffset, uint64_t ullBytes,
                                std::vector<BAD_RANGE>* pvecBad)
{
    if (ullBytes == 0 || ullOffset > UINT64_MAX - ullBytes)
        return false;
    BAD_RANGE bad;
    bad.strDevice = source.strName;
    bad.ullOffset = ullOffset;
    bad.ullBytes = ullBytes;
    bad.nReason = BAD_RANGE_PAST_END;
    switch (source.nKind) {
    case SOURCE_DISK_WINDOW: {
        uint64_t ullStartBytes = 0, ullDiskOffset = 0;
        // Example: ullStart 2048 gives 1048576 bytes, plus ullOffset as the disk offset. Any
        // overflow means the place is unknown, so nothing is skipped.
        if (__builtin_mul_overflow(source.ullStart, STORAGE_UNIT_BYTES, &ullStartBytes) ||
            __builtin_add_overflow(ullStartBytes, ullOffset, &ullDiskOffset) || ullDiskOffset > UINT64_MAX - ullBytes)
            return false;
        bad.strDevice = DiskName(source.dwDisk);
        bad.ullOffset = ullDiskOffset;
        // UINT64_MAX sectors means up to the disk's end. An overflowing product is treated the
        // same way, so only the disk length can decide.
        uint64_t ullWindowBytes = UINT64_MAX;
        if (source.ullSectors != UINT64_MAX &&
            __builtin_mul_overflow(source.ullSectors, STORAGE_UNIT_BYTES, &ullWindowBytes))
            ullWindowBytes = UINT64_MAX;
        // A stretch that starts at or past the window's end lies wholly past the volume, whatever
        // the disk length.
        if (ullOffset >= ullWindowBytes) {
            bad.nReason = BAD_RANGE_PAST_VOLUME;
            break;
        }
        // This may open the disk for the first time. An unopened disk, or a start inside its
        // length, is left to Read.
        const DEVICE_SLOT* pSlot = DiskSlot(source.dwDisk);
        if (pSlot->nOpenError != 0 || ullDiskOffset < pSlot->ullLength)
            return false;
        break;
    }
    case SOURCE_DRIVE_LETTER: {
        const DEVICE_SLOT* pSlot = LetterSlot(source.chLetter);
        if (pSlot->nOpenError != 0 || ullOffset < pSlot->ullLength)
            return false;
        break;
    }
    case SOURCE_DEVICE:
        // The start's sector is compared with the device's total sectors.
        if (source.pDevice == nullptr || ullOffset / STORAGE_UNIT_BYTES < source.pDevice->GetTotalSectors())
            return false;
        break;
    default:
        return false;
    }
    AddBadRange(pvecBad, bad);
    return true;
}

bool CSourceReader::ReadRaw(DEVICE_SLOT* pSlot, const std::string& strDevice, uint64_t ullOffset, uint8_t* pBuffer,
                            size_t nBytes, std::vector<BAD_RANGE>* pvecBad)
{
    // Every byte of the request is zeros, named with the errno of the failed open.
    if (pSlot->nOpenError != 0) {
        std::memset(pBuffer, 0, nBytes);
        BAD_RANGE bad;
        bad.strDevice = strDevice;
        bad.ullOffset = ullOffset;
        bad.ullBytes = nBytes;
        bad.nReason = BAD_RANGE_NO_DISK;
        bad.nError = pSlot->nOpenError;
        AddBadRange(pvecBad, bad);
        return false;
    }
    // What lies past the end of the device is no damaged area: it is named as such.
    size_t nInside = nBytes;
    // Example: with a length of 1000000 bytes, ullOffset 999000 and nBytes 4096, nInside is 1000
    // and the last 3096 bytes are reported as past the end.
    if (pSlot->ullLength != UINT64_MAX)
        nInside = ullOffset >= pSlot->ullLength
                      ? 0
                      : static_cast<size_t>(std::min<uint64_t>(nBytes, pSlot->ullLength - ullOffset));
    // The result is true only when both the read part and the tail past the end are whole; nInside
    // 0 skips the read.
    const bool bAll = nInside == 0 || ReadSectors(pSlot, strDevice, ullOffset, pBuffer, nInside, pvecBad);
    return ZeroPastEnd(pBuffer, nInside, nBytes, strDevice, ullOffset, BAD_RANGE_PAST_END, pvecBad) && bAll;
}

// Works in whole sectors. Example: ullOffset 1000 and nBytes 2000 give sectors 1 up to but not
// including 6, nSkip 488, and a 2560-byte scratch buffer; the copy then takes bytes 488..2487 of
// it.
bool CSourceReader::ReadSectors(DEVICE_SLOT* pSlot, const std::string& strDevice, uint64_t ullOffset, uint8_t* pBuffer,
                                size_t nBytes, std::vector<BAD_RANGE>* pvecBad)
{
    const uint64_t ullFirst = ullOffset / STORAGE_UNIT_BYTES;
    const uint64_t ullEndByte = ullOffset + nBytes;
    const uint64_t ullEnd = ullEndByte / STORAGE_UNIT_BYTES + (ullEndByte % STORAGE_UNIT_BYTES != 0 ? 1 : 0);
    const size_t nSkip = static_cast<size_t>(ullOffset % STORAGE_UNIT_BYTES);
    // A request that does not begin and end on sector boundaries is read whole sectors into a
    // buffer of its own (workers read at the same time).
    std::vector<uint8_t> vecScratch;
    uint8_t* pSectors = pBuffer;
    if (nSkip != 0 || nBytes % STORAGE_UNIT_BYTES != 0) {
        vecScratch.resize(static_cast<size_t>((ullEnd - ullFirst) * STORAGE_UNIT_BYTES));
        pSectors = vecScratch.data();
    }
    // The reader's failed-read count is compared before and after, so a failure inside the chunk
    // loop still sets m_bFailedRead, though ReadSector returns nothing here.
    const uint64_t ullFailedBefore = pSlot->Reader.GetFailedReadCount();
    bool bPastEnd = false;
    for (uint64_t ullSector = ullFirst; ullSector < ullEnd && !bPastEnd;) {
        // Chunks are no larger than the sector reader accepts in one call; bPieceEnd stops the
        // loop at the device's real end.
        const uint64_t ullCount = std::min(CSectorReader::kMaxSectorsPerRead, ullEnd - ullSector);
        bool bPieceEnd = false;
        // Bad sectors ignored: a stretch the scan (or an earlier file) found unreadable is not
        // paid for again.
        pSlot->Reader.ReadSector(pSlot->Device, pSectors + (ullSector - ullFirst) * STORAGE_UNIT_BYTES, ullSector,
                                 ullCount, 1, &bPieceEnd);
        bPastEnd = bPieceEnd;
        ullSector += ullCount;
    }
    if (pSlot->Reader.GetFailedReadCount() != ullFailedBefore)
        m_bFailedRead.store(true, std::memory_order_relaxed);
    if (bPastEnd) {
        // The device ends inside the request though its length said otherwise: the plain reads
        // find where, and name the rest as lying past the end.
        return ReadPieces(pSlot->Device, strDevice, ullOffset, pBuffer, nBytes, 0, pvecBad);
    }
    // On the unaligned path, the requested bytes are copied out of the scratch sectors.
    if (pSectors != pBuffer)
        std::memcpy(pBuffer, pSectors + nSkip, nBytes);
    bool bAll = true;
    // Ranges the reader's map holds inside these sectors, including ones known before this call,
    // are clipped to the requested bytes. Example: sectors 2..3 against bytes 1000..3000 give
    // bytes 1024..1536, for 512 bytes.
    for (const BAD_SECTOR_RANGE& range : pSlot->Reader.BadSectorRangesWithin(ullFirst, ullEnd)) {
        const uint64_t ullBadFirst = std::max(ullOffset, range.ullStart * STORAGE_UNIT_BYTES);
        const uint64_t ullBadEnd = std::min(ullEndByte, range.ullEnd * STORAGE_UNIT_BYTES);
        if (ullBadFirst >= ullBadEnd)
            continue;
        BAD_RANGE bad;
        bad.strDevice = strDevice;
        bad.ullOffset = ullBadFirst;
        bad.ullBytes = ullBadEnd - ullBadFirst;
        bad.nReason = BAD_RANGE_UNREADABLE;
        AddBadRange(pvecBad, bad);
        m_bFailedRead.store(true, std::memory_order_relaxed);
        bAll = false;
    }
    return bAll;
}

// ullOffset counts from the window's start. The disk offset is checked so that ReadRaw's end
// cannot wrap, and ranges are named on the disk with disk byte offsets. An overflowing position
// carries ullOffset in sectors.
bool CSourceReader::ReadWindow(const VOLUME_SOURCE& source, uint64_t ullOffset, uint8_t* pBuffer, size_t nBytes,
                               std::vector<BAD_RANGE>* pvecBad)
{
    const std::string strDisk = DiskName(source.dwDisk);
    uint64_t ullStartBytes = 0, ullDiskOffset = 0;
    if (__builtin_mul_overflow(source.ullStart, STORAGE_UNIT_BYTES, &ullStartBytes) ||
        __builtin_add_overflow(ullStartBytes, ullOffset, &ullDiskOffset) || ullDiskOffset > UINT64_MAX - nBytes) {
        std::memset(pBuffer, 0, nBytes);
        BAD_RANGE bad;
        bad.strDevice = strDisk;
        bad.ullOffset = ullOffset / STORAGE_UNIT_BYTES;
        bad.ullBytes = nBytes;
        bad.nReason = BAD_RANGE_BAD_POSITION;
        AddBadRange(pvecBad, bad);
        return false;
    }
    // What lies past the window's end is another volume's or no one's: never read for this one.
    uint64_t ullWindowBytes = UINT64_MAX;
    if (source.ullSectors != UINT64_MAX &&
        __builtin_mul_overflow(source.ullSectors, STORAGE_UNIT_BYTES, &ullWindowBytes))
        ullWindowBytes = UINT64_MAX;
    // Example: a 100-sector window is 51200 bytes; ullOffset 51000 with nBytes 1024 reads 200
    // bytes, and 824 are reported as past the volume at disk offset + 200.
    size_t nInside = nBytes;
    if (ullOffset >= ullWindowBytes)
        nInside = 0;
    else if (ullWindowBytes - ullOffset < nBytes)
        nInside = static_cast<size_t>(ullWindowBytes - ullOffset);
    bool bAll = true;
    if (nInside > 0)
        bAll = ReadRaw(DiskSlot(source.dwDisk), strDisk, ullDiskOffset, pBuffer, nInside, pvecBad);
    return ZeroPastEnd(pBuffer, nInside, nBytes, strDisk, ullDiskOffset, BAD_RANGE_PAST_VOLUME, pvecBad) && bAll;
}

// An aligned request reads straight into pBuffer. Otherwise the covering sectors go through
// m_vecScratch, a member buffer reused across calls, which fits engine devices being read from one
// thread.
bool CSourceReader::ReadDevice(const VOLUME_SOURCE& source, uint64_t ullOffset, uint8_t* pBuffer, size_t nBytes,
                               std::vector<BAD_RANGE>* pvecBad)
{
    const uint64_t ullFirst = ullOffset / STORAGE_UNIT_BYTES;
    const uint64_t ullEndByte = ullOffset + nBytes;
    const uint64_t ullEnd = ullEndByte / STORAGE_UNIT_BYTES + (ullEndByte % STORAGE_UNIT_BYTES != 0 ? 1 : 0);
    const size_t nSkip = static_cast<size_t>(ullOffset % STORAGE_UNIT_BYTES);
    if (nSkip == 0 && nBytes % STORAGE_UNIT_BYTES == 0)
        return ReadDeviceSectors(source, ullFirst, pBuffer, ullEnd - ullFirst, pvecBad);
    m_vecScratch.resize(static_cast<size_t>((ullEnd - ullFirst) * STORAGE_UNIT_BYTES));
    const bool bAll = ReadDeviceSectors(source, ullFirst, m_vecScratch.data(), ullEnd - ullFirst, pvecBad);
    std::memcpy(pBuffer, m_vecScratch.data() + nSkip, nBytes);
    return bAll;
}

// Sectors at or past the device's total are not read: they are zeros, reported as past the end on
// the volume's name with volume byte offsets. The sectors inside are read in pieces of
// DEVICE_READ_SECTORS.
bool CSourceReader::ReadDeviceSectors(const VOLUME_SOURCE& source, uint64_t ullSector, uint8_t* pBuffer,
                                      uint64_t ullCount, std::vector<BAD_RANGE>* pvecBad)
{
    const uint64_t ullTotal = source.pDevice->GetTotalSectors();
    const uint64_t ullInside = ullSector >= ullTotal ? 0 : std::min(ullCount, ullTotal - ullSector);
    bool bAll = true;
    for (uint64_t ullDone = 0; ullDone < ullInside;) {
        const uint64_t ullPiece = std::min(DEVICE_READ_SECTORS, ullInside - ullDone);
        if (!ReadDevicePieces(source, ullSector + ullDone, pBuffer + ullDone * STORAGE_UNIT_BYTES, ullPiece, 0,
                              pvecBad))
            bAll = false;
        ullDone += ullPiece;
    }
    if (ullInside < ullCount) {
        std::memset(pBuffer + ullInside * STORAGE_UNIT_BYTES, 0,
                    static_cast<size_t>((ullCount - ullInside) * STORAGE_UNIT_BYTES));
        BAD_RANGE bad;
        bad.strDevice = source.strName;
        bad.ullOffset = (ullSector + ullInside) * STORAGE_UNIT_BYTES;
        bad.ullBytes = (ullCount - ullInside) * STORAGE_UNIT_BYTES;
        bad.nReason = BAD_RANGE_PAST_END;
        AddBadRange(pvecBad, bad);
        bAll = false;
    }
    return bAll;
}

bool CSourceReader::ReadDevicePieces(const VOLUME_SOURCE& source, uint64_t ullSector, uint8_t* pBuffer,
                                     uint64_t ullCount, int nLevel, std::vector<BAD_RANGE>* pvecBad)
{
    // A nonzero return from ReadSectors is success.
    if (source.pDevice->ReadSectors(pBuffer, ullSector, ullCount) != 0)
        return true;
    // Levels whose piece would not be smaller than this request are skipped. Example: 2048 failing
    // sectors split into 16 pieces of 128; a failing 128 splits into single sectors; a failing
    // single sector passes the last level and becomes zeros. A first failure of 100 sectors goes
    // straight to single sectors.
    while (nLevel < RETRY_LEVELS && RETRY_PIECES[nLevel] / STORAGE_UNIT_BYTES >= ullCount)
        ++nLevel;
    if (nLevel >= RETRY_LEVELS) {
        std::memset(pBuffer, 0, static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES));
        BAD_RANGE bad;
        bad.strDevice = source.strName;
        bad.ullOffset = ullSector * STORAGE_UNIT_BYTES;
        bad.ullBytes = ullCount * STORAGE_UNIT_BYTES;
        bad.nReason = BAD_RANGE_UNREADABLE;
        AddBadRange(pvecBad, bad);
        return false;
    }
    // These failures do not set m_bFailedRead; the flag covers only disks and drive letters.
    const uint64_t ullPiece = RETRY_PIECES[nLevel] / STORAGE_UNIT_BYTES;
    bool bAll = true;
    for (uint64_t ullDone = 0; ullDone < ullCount; ullDone += ullPiece) {
        const uint64_t n = std::min(ullPiece, ullCount - ullDone);
        if (!ReadDevicePieces(source, ullSector + ullDone, pBuffer + ullDone * STORAGE_UNIT_BYTES, n, nLevel + 1,
                              pvecBad))
            bAll = false;
    }
    return bAll;
}

// Plain reads, without the sector reader or its map. They are used when ReadSectors finds the
// device ending early, and they locate that end.
bool CSourceReader::ReadPieces(const rvdplat::CRawDevice& device, const std::string& strDevice, uint64_t ullOffset,
                               uint8_t* pBuffer, size_t nBytes, int nLevel, std::vector<BAD_RANGE>* pvecBad)
{
    const int64_t nRead = device.ReadAt(ullOffset, pBuffer, nBytes);
    if (nRead >= 0 && static_cast<uint64_t>(nRead) == nBytes)
        return true;
    BAD_RANGE bad;
    bad.strDevice = strDevice;
    // A short read is taken as the device's end: the rest is zeros, reported as past the end,
    // without retrying.
    if (nRead >= 0) {
        // A short read happens only at the end of the device.
        const size_t nGot = static_cast<size_t>(nRead);
        std::memset(pBuffer + nGot, 0, nBytes - nGot);
        bad.ullOffset = ullOffset + nGot;
        bad.ullBytes = nBytes - nGot;
        bad.nReason = BAD_RANGE_PAST_END;
        AddBadRange(pvecBad, bad);
        return false;
    }
    m_bFailedRead.store(true, std::memory_order_relaxed);
    // Find the unreadable part by reading again in smaller pieces.
    while (nLevel < RETRY_LEVELS && RETRY_PIECES[nLevel] >= nBytes)
        ++nLevel;
    if (nLevel >= RETRY_LEVELS) {
        std::memset(pBuffer, 0, nBytes);
        bad.ullOffset = ullOffset;
        bad.ullBytes = nBytes;
        bad.nReason = BAD_RANGE_UNREADABLE;
        AddBadRange(pvecBad, bad);
        return false;
    }
    const size_t nPiece = RETRY_PIECES[nLevel];
    bool bAll = true;
    for (size_t nDone = 0; nDone < nBytes; nDone += nPiece) {
        const size_t n = nBytes - nDone < nPiece ? nBytes - nDone : nPiece;
        if (!ReadPieces(device, strDevice, ullOffset + nDone, pBuffer + nDone, n, nLevel + 1, pvecBad))
            bAll = false;
    }
    return bAll;
}

} // namespace tessary
