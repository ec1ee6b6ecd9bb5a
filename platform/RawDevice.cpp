// Read-only raw access to the table's disks, floppies and volumes, and the disk stack's queries
// of an opened device (geometry, length, READ CAPACITY, storage descriptor, drive layout).
#include "DiskTableModel.h"
#include "ByteOrder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace rvdplat {

namespace {

using namespace disktable;

// Geometry MediaType and shape of a floppy by image size.
bool StandardFloppy(uint64_t qwSize, DWORD* pMedia, uint64_t* pC, DWORD* pH, DWORD* pS)
{
    // One standard floppy format: image size in bytes, its MediaType code, and cylinders, heads
    // and sectors per track.
    struct Shape {
        uint64_t qwSize;
        DWORD dwMedia;
        uint64_t c;
        DWORD h, s;
    };
    // Each size equals c*h*s*512, e.g. 80*2*18*512 = 1474560; only an exact size match counts, and
    // any other size returns false with the outputs left alone.
    static const Shape kShapes[] = {
        {1474560, kMediaF3_1Pt44_512, 80, 2, 18}, {737280, kMediaF3_720_512, 80, 2, 9},
        {2949120, kMediaF3_2Pt88_512, 80, 2, 36}, {1228800, kMediaF5_1Pt2_512, 80, 2, 15},
        {368640, kMediaF5_360_512, 40, 2, 9},
    };
    for (const Shape& sh : kShapes) {
        if (sh.qwSize == qwSize) {
            *pMedia = sh.dwMedia;
            *pC = sh.c;
            *pH = sh.h;
            *pS = sh.s;
            return true;
        }
    }
    return false;
}

// READ CAPACITY(10) through the SCSI generic pass-through of a block device.
bool SgReadCapacity(int fd, SCSI_READ_CAPACITY* pCapacity)
{
    // Ten-byte command whose fields after the opcode are all zero; the reply is eight bytes.
    unsigned char cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char data[8] = {0};
    unsigned char sense[32] = {0};
    sg_io_hdr_t io;
    memset(&io, 0, sizeof(io));
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof(cdb);
    io.cmdp = cdb;
    io.dxfer_len = sizeof(data);
    io.dxferp = data;
    io.mx_sb_len = sizeof(sense);
    io.sbp = sense;
    io.timeout = 4000; // the same four seconds the pass-through request asks for
    // A failing ioctl keeps the kernel's errno; a command that ran but reported an error status,
    // or returned fewer than eight bytes, becomes EIO.
    if (ioctl(fd, SG_IO, &io) != 0)
        return false;
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.resid != 0) {
        errno = EIO;
        return false;
    }
    // Bytes 0 to 3 hold the last logical block address and bytes 4 to 7 the block length, both
    // big-endian.
    pCapacity->dwLastLba = rvd::LoadBE32(data);
    pCapacity->dwBlockLength = rvd::LoadBE32(data + 4);
    return true;
}

} // namespace

using namespace disktable;

// ----- CRawDevice ------------------------------------------------------------------------------------

struct CRawDevice::CState {
    // Shared ownership keeps the table alive, so pDrive and pVolume, which point into it, stay
    // valid as long as this state exists.
    std::shared_ptr<const Table> pTable;
    const DriveRec* pDrive = nullptr;   // the disk or floppy whose bytes are read
    const VolumeRec* pVolume = nullptr; // set for a letter volume on a disk
    int fd = -1;
    int nDiskNumber = -1;
    char chLetter = 0;
    // True for a block device, which enables the ioctl-based queries; false for a regular image
    // file.
    bool bBlock = false;
    uint64_t qwDriveBytes = 0;  // size of the backing disk or floppy
    uint64_t qwWindowStart = 0; // bytes; a volume's place on its disk
    // Readable length from qwWindowStart; offsets passed to Read are relative to the window.
    uint64_t qwWindowBytes = 0;
    uint32_t dwSectorSize = 512;
    std::vector<std::pair<uint64_t, uint64_t>> badBytes; // absolute byte spans on the drive, half-open

    // Because the descriptor is closed here, every early nullptr return in OpenDrive after open
    // also closes the file.
    ~CState()
    {
        if (fd >= 0)
            close(fd);
    }
};

namespace {
// Process-wide tallies with relaxed atomics: they order no other memory and are only read as
// counts.
std::atomic<uint64_t> g_qwFailedReads{0};
std::atomic<uint64_t> g_qwReadRequests{0};

// Reads qwWant bytes at byte qwAbs of fd; *pqwDone gets the bytes read. Returns them, or -1 with
// errno when a read fails. With bStopShort, a read that returns short stops the loop with EIO:
// inside the device that is a buffered read of a disk stopping before an unreadable sector, and
// the next read would fail on it.
int64_t ReadPlain(int fd, void* pBuffer, uint64_t qwAbs, uint64_t qwWant, uint64_t* pqwDone, bool bStopShort = false)
{
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t qwDone = 0;
    *pqwDone = 0;
    while (qwDone < qwWant) {
        // One pread moves at most about 2 GiB; larger requests continue in the loop.
        size_t nChunk = static_cast<size_t>(std::min<uint64_t>(qwWant - qwDone, 1ull << 30));
        // pread leaves the file offset alone, so reads on the same descriptor from several threads
        // do not move each other's position.
        ssize_t n = pread(fd, pOut + qwDone, nChunk, static_cast<off_t>(qwAbs + qwDone));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Only EIO counts as a failed read; other errors are returned without counting.
            if (errno == EIO)
                g_qwFailedReads.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        if (n == 0)
            break; // the backing file shrank since it was opened
        qwDone += static_cast<uint64_t>(n);
        *pqwDone = qwDone;
        // Example: a 4096-byte chunk that returns 1024 with bStopShort set reports 1024 done
        // through *pqwDone and fails with EIO instead of trying again.
        if (bStopShort && static_cast<size_t>(n) < nChunk && qwDone < qwWant) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int64_t>(qwDone);
}
} // namespace

// Counts Read calls that reached the device with a non-empty range inside the window; closed
// devices, empty requests and out-of-window offsets are not counted.
uint64_t ReadRequestCount()
{
    return g_qwReadRequests.load(std::memory_order_relaxed);
}

uint64_t FailedReadCount()
{
    return g_qwFailedReads.load(std::memory_order_relaxed);
}

// Moves transfer m_pState; the moved-from device is left without state and reports not open.
CRawDevice::CRawDevice() = default;
CRawDevice::~CRawDevice() = default;
CRawDevice::CRawDevice(CRawDevice&& other) noexcept = default;
CRawDevice& CRawDevice::operator=(CRawDevice&& other) noexcept = default;

// Opens the backing file of a drive and learns its size and sector size.
struct CRawDeviceOpener {
    static std::unique_ptr<CRawDevice::CState> OpenDrive(std::shared_ptr<const Table> pTable, const DriveRec* pDrive)
    {
        // The state is built before the checks; each later nullptr return destroys it, and its
        // destructor closes fd once it is set.
        auto p = std::make_unique<CRawDevice::CState>();
        // A drive marked to fail opening is refused with EACCES without touching its file.
        if (pDrive->bOpenFail) {
            errno = EACCES;
            return nullptr;
        }
        // Read-only, always: there is no path in this layer by which a device byte could change.
        int fd = open(pDrive->strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        p->fd = fd;
        p->pTable = std::move(pTable);
        p->pDrive = pDrive;
        struct stat st;
        if (fstat(fd, &st) != 0)
            return nullptr;
        if (S_ISBLK(st.st_mode)) {
            p->bBlock = true;
            uint64_t qwBytes = 0;
            // A block device reports size and logical sector size by ioctl; a failed size query
            // fails the open with that ioctl's errno, while a failed sector-size query falls back
            // to 512.
            if (ioctl(fd, BLKGETSIZE64, &qwBytes) != 0)
                return nullptr;
            p->qwDriveBytes = qwBytes;
            int nSector = 0;
            p->dwSectorSize =
                (ioctl(fd, BLKSSZGET, &nSector) == 0 && nSector > 0) ? static_cast<uint32_t>(nSector) : 512;
        } else if (S_ISREG(st.st_mode)) {
            p->qwDriveBytes = static_cast<uint64_t>(st.st_size);
            p->dwSectorSize = 512;
        } else {
            errno = ENODEV;
            return nullptr;
        }
        // A sector size from the table overrides the device's, and the bad ranges below are scaled
        // by it.
        if (pDrive->dwSectorSize)
            p->dwSectorSize = pDrive->dwSectorSize;
        // Example: with 512-byte sectors, sector range [10, 12) becomes byte span [5120, 6144).
        for (const BadRange& r : pDrive->badRanges) {
            // Saturate rather than wrap: a range past 2^64 bytes simply reaches the end.
            uint64_t a = r.qwFirst > UINT64_MAX / p->dwSectorSize ? UINT64_MAX : r.qwFirst * p->dwSectorSize;
            uint64_t b = r.qwEnd > UINT64_MAX / p->dwSectorSize ? UINT64_MAX : r.qwEnd * p->dwSectorSize;
            p->badBytes.emplace_back(a, b);
        }
        // A whole drive reads from byte 0 to its end; OpenVolume narrows this window afterwards.
        p->qwWindowStart = 0;
        p->qwWindowBytes = p->qwDriveBytes;
        return p;
    }
};

bool CRawDevice::OpenPhysicalDrive(int nDiskNumber)
{
    // Closing first means a failed open leaves the device closed rather than still on its previous
    // drive.
    Close();
    if (nDiskNumber < 0 || nDiskNumber >= kMaxPhysicalDrives) {
        errno = EINVAL;
        return false;
    }
    // Snapshot of the current table; the disk index is checked against this snapshot and the state
    // keeps it.
    std::shared_ptr<const Table> pTable = CurrentTable();
    if (nDiskNumber >= static_cast<int>(pTable->disks.size())) {
        errno = ENODEV;
        return false;
    }
    const DriveRec* pDrive = &pTable->disks[nDiskNumber];
    std::unique_ptr<CState> p = CRawDeviceOpener::OpenDrive(pTable, pDrive);
    if (!p)
        return false;
    p->nDiskNumber = nDiskNumber;
    m_pState = std::move(p);
    return true;
}

bool CRawDevice::OpenVolume(char chDriveLetter)
{
    Close();
    if (!IsLetter(chDriveLetter)) {
        errno = EINVAL;
        return false;
    }
    std::shared_ptr<const Table> pTable = CurrentTable();
    std::unique_ptr<CState> p;
    // A letter names a floppy first, whose whole drive is read; only otherwise is it looked up as
    // a volume on a disk.
    if (const DriveRec* pFloppy = FindFloppy(*pTable, chDriveLetter)) {
        p = CRawDeviceOpener::OpenDrive(pTable, pFloppy);
        if (!p)
            return false;
    } else {
        const VolumeRec* pVolume = FindVolumeByLetter(*pTable, chDriveLetter);
        // A missing volume, one not on a disk, or one whose disk number lies past the table's disk
        // list gives ENODEV.
        if (!pVolume || !pVolume->bOnDisk || pVolume->entry.nDiskNumber >= static_cast<int>(pTable->disks.size())) {
            errno = ENODEV;
            return false;
        }
        p = CRawDeviceOpener::OpenDrive(pTable, &pTable->disks[pVolume->entry.nDiskNumber]);
        if (!p)
            return false;
        p->pVolume = pVolume;
        p->nDiskNumber = pVolume->entry.nDiskNumber;
        uint64_t qwStart = pVolume->entry.qwStartSector * kUnit;
        uint64_t qwBytes = pVolume->entry.qwSectorCount * kUnit;
        // A volume that runs past the end of its disk reads only what the disk holds.
        p->qwWindowStart = std::min(qwStart, p->qwDriveBytes);
        p->qwWindowBytes = std::min(qwBytes, p->qwDriveBytes - p->qwWindowStart);
    }
    // The letter is stored upper-cased for floppies and volumes alike.
    p->chLetter = UpperLetter(chDriveLetter);
    m_pState = std::move(p);
    return true;
}

bool CRawDevice::OpenDevicePath(const std::string& strDevicePath)
{
    // Only names starting with backslash, backslash, dot, backslash are accepted; the remainder
    // picks a letter volume such as "C:" or a numbered drive such as "PhysicalDrive3",
    // case-insensitively.
    const std::string strPrefix = "\\\\.\\";
    if (!StartsWithNoCase(strDevicePath, strPrefix)) {
        Close();
        errno = ENOENT;
        return false;
    }
    std::string strRest = strDevicePath.substr(strPrefix.size());
    // Exactly a letter and a colon; the letter itself is checked by OpenVolume.
    if (strRest.size() == 2 && strRest[1] == ':')
        return OpenVolume(strRest[0]);
    if (StartsWithNoCase(strRest, "PHYSICALDRIVE")) {
        // 13 is the length of "PHYSICALDRIVE"; the rest must be all digits, so signs, spaces and
        // an empty number are refused, and the value is range-checked before the cast to int.
        std::string strNumber = strRest.substr(13);
        uint64_t n = 0;
        if (!strNumber.empty() && std::all_of(strNumber.begin(), strNumber.end(), ::isdigit) &&
            ParseUnsigned(strNumber, &n) && n < static_cast<uint64_t>(kMaxPhysicalDrives))
            return OpenPhysicalDrive(static_cast<int>(n));
    }
    // Every other form closes the device and fails with ENOENT, as a wrong prefix does.
    Close();
    errno = ENOENT;
    return false;
}

void CRawDevice::Close()
{
    m_pState.reset();
}

bool CRawDevice::IsOpen() const
{
    // A state without a descriptor counts as closed.
    return m_pState && m_pState->fd >= 0;
}

// With bKeep false the read is not split at short returns, and the good-byte count is discarded.
int64_t CRawDevice::ReadAt(uint64_t qwOffset, void* pBuffer, size_t nBytes) const
{
    uint64_t qwGood = 0;
    return Read(qwOffset, pBuffer, nBytes, false, &qwGood);
}

// On failure *pqwGood tells how many leading bytes are real and the rest of the buffer is zeroed.
// Example: a 4096-byte request with 1024 good bytes leaves 3072 zero bytes from offset 1024.
int64_t CRawDevice::ReadAtKeeping(uint64_t qwOffset, void* pBuffer, size_t nBytes, uint64_t* pqwGood) const
{
    uint64_t qwGood = 0;
    const int64_t nRead = Read(qwOffset, pBuffer, nBytes, true, &qwGood);
    if (pqwGood != nullptr)
        *pqwGood = qwGood;
    // What was not read holds nothing of the device.
    if (nRead < 0 && qwGood < nBytes && pBuffer != nullptr)
        memset(static_cast<uint8_t*>(pBuffer) + qwGood, 0, nBytes - static_cast<size_t>(qwGood));
    return nRead;
}

int64_t CRawDevice::Read(uint64_t qwOffset, void* pBuffer, size_t nBytes, bool bKeep, uint64_t* pqwGood) const
{
    *pqwGood = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    const CState& s = *m_pState;
    // Rejects sizes that do not fit the signed result and ranges whose end would wrap past 2^64.
    if (nBytes > static_cast<size_t>(INT64_MAX) || qwOffset > UINT64_MAX - nBytes) {
        errno = EINVAL;
        return -1;
    }
    // An offset at or past the window's end, or an empty request, reads nothing and returns 0
    // without counting a request.
    if (qwOffset >= s.qwWindowBytes || nBytes == 0)
        return 0;
    g_qwReadRequests.fetch_add(1, std::memory_order_relaxed);
    // The read is cut at the window's end, so a read crossing it returns fewer bytes than asked
    // rather than an error.
    uint64_t qwWant = std::min<uint64_t>(nBytes, s.qwWindowBytes - qwOffset);
    // Adding qwWindowStart maps a volume-relative offset to the drive's byte.
    uint64_t qwAbs = s.qwWindowStart + qwOffset;
    // The first unreadable byte the read meets (half-open spans: touching an edge is no overlap).
    uint64_t qwFirstBad = UINT64_MAX;
    for (const auto& r : s.badBytes) {
        // Example: a read of [1000, 3000) and a bad span [2048, 2560) overlap, giving qwFirstBad
        // 2048; a span [3000, 3100) only touches the end and is ignored.
        if (qwAbs < r.second && qwAbs + qwWant > r.first)
            qwFirstBad = std::min(qwFirstBad, std::max(r.first, qwAbs));
    }
    if (qwFirstBad != UINT64_MAX) {
        // Served in pieces, the pieces before the one that holds the unreadable byte read.
        uint64_t qwGoodEnd = qwAbs;
        // Piece size is the drive's short-read sector count times the sector size; zero keeps no
        // partial data.
        const uint64_t qwPiece = s.pDrive->qwShortReadSectors * s.dwSectorSize;
        if (bKeep && qwPiece != 0)
            qwGoodEnd = std::max(qwAbs, qwFirstBad / qwPiece * qwPiece);
        // A bad-span hit counts as one failed read and waits the drive's configured delay before
        // failing.
        g_qwFailedReads.fetch_add(1, std::memory_order_relaxed);
        if (s.pDrive->dwFailDelayMs != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.pDrive->dwFailDelayMs));
        if (qwGoodEnd > qwAbs) {
            uint64_t qwGood = 0;
            // Reads only the leading good pieces; if even those fail, *pqwGood keeps what
            // ReadPlain got before its error.
            const int64_t nGood = ReadPlain(s.fd, pBuffer, qwAbs, qwGoodEnd - qwAbs, &qwGood);
            *pqwGood = nGood < 0 ? qwGood : static_cast<uint64_t>(nGood);
        }
        // Set after ReadPlain, so a read that meets a bad span always fails with EIO, whatever
        // good bytes were copied.
        errno = EIO;
        return -1;
    }
    uint64_t qwDone = 0;
    // No bad span in range: read it whole, stopping early at a short return only when bKeep is
    // set.
    const int64_t nRead = ReadPlain(s.fd, pBuffer, qwAbs, qwWant, &qwDone, bKeep);
    *pqwGood = qwDone;
    return nRead;
}

int CRawDevice::DiskNumber() const
{
    return m_pState ? m_pState->nDiskNumber : -1;
}

// 0 when closed, else the generation number of the table snapshot taken at open.
uint64_t CRawDevice::TableGeneration() const
{
    return m_pState && m_pState->pTable ? m_pState->pTable->qwGeneration : 0;
}

char CRawDevice::DriveLetter() const
{
    return m_pState ? m_pState->chLetter : 0;
}

const std::string& CRawDevice::BackingPath() const
{
    // A static empty string lets a reference be returned even when no drive is open.
    static const std::string kNone;
    return m_pState && m_pState->pDrive ? m_pState->pDrive->strPath : kNone;
}

bool CRawDevice::GetGeometry(DISK_GEOMETRY* pGeometry) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    const CState& s = *m_pState;
    const DriveRec& d = *s.pDrive;
    // Each query follows its table rule: Fail gives EIO, Value replaces the computed answer,
    // Default computes it from the device.
    if (d.geometry.eAnswer == Answer::Fail) {
        errno = EIO;
        return false;
    }
    DISK_GEOMETRY g{};
    g.BytesPerSector = s.dwSectorSize;
    g.MediaType = kMediaFixed;
    // A drive carrying a letter is a floppy; its shape comes from the standard sizes, else 2 heads
    // and 18 sectors with cylinders from the size, e.g. a 2000000-byte image gives 2000000 / 18432
    // = 108 cylinders.
    bool bFloppy = d.chLetter != 0;
    if (bFloppy) {
        DWORD dwMedia = kMediaRemovable;
        uint64_t c = 0;
        DWORD h = 2, sec = 18;
        if (!StandardFloppy(s.qwDriveBytes, &dwMedia, &c, &h, &sec))
            c = s.qwDriveBytes / (uint64_t(h) * sec * 512);
        g.MediaType = dwMedia;
        g.Cylinders = static_cast<LONGLONG>(c);
        g.TracksPerCylinder = h;
        g.SectorsPerTrack = sec;
    } else {
        // Disks start from default heads and sectors, replaced by HDIO_GETGEO only for a block
        // device under a Default rule and only when both values are nonzero.
        DWORD h = kDefaultHeads, sec = kDefaultSectorsPerTrack;
        if (s.bBlock && d.geometry.eAnswer == Answer::Default) {
            hd_geometry hg{};
            if (ioctl(s.fd, HDIO_GETGEO, &hg) == 0 && hg.heads != 0 && hg.sectors != 0) {
                h = hg.heads;
                sec = hg.sectors;
            }
        }
        // HDIO_GETGEO's cylinder field is 16 bits wide; the count comes from the size instead.
        g.Cylinders = static_cast<LONGLONG>(s.qwDriveBytes / (uint64_t(h) * sec * s.dwSectorSize));
        g.TracksPerCylinder = h;
        g.SectorsPerTrack = sec;
    }
    // A Value rule overrides all three shape fields, after whichever branch ran.
    if (d.geometry.eAnswer == Answer::Value) {
        g.Cylinders = static_cast<LONGLONG>(d.geometry.qwCylinders);
        g.TracksPerCylinder = d.geometry.dwHeads;
        g.SectorsPerTrack = d.geometry.dwSectors;
    }
    if (d.bMediaGiven)
        g.MediaType = d.dwMedia;
    *pGeometry = g;
    return true;
}

bool CRawDevice::GetLengthInfo(uint64_t* pqwLengthBytes) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    const CState& s = *m_pState;
    // A volume or floppy reports its window length, unaffected by the drive's length rule.
    if (s.pVolume || s.pDrive->chLetter) { // a volume's own length
        *pqwLengthBytes = s.qwWindowBytes;
        return true;
    }
    if (s.pDrive->eLength == Answer::Fail) {
        errno = EIO;
        return false;
    }
    *pqwLengthBytes = s.pDrive->eLength == Answer::Value ? s.pDrive->qwLength : s.qwDriveBytes;
    return true;
}

bool CRawDevice::ScsiReadCapacity(int nTargetId, SCSI_READ_CAPACITY* pCapacity) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    const CState& s = *m_pState;
    const DriveRec& d = *s.pDrive;
    // Only target ids 0 and 1 are accepted, each with its own rule below.
    if (nTargetId < 0 || nTargetId > 1 || d.chLetter) { // floppies have no SCSI target
        errno = ENODEV;
        return false;
    }
    const ReadCapacityRule& rule = d.readCapacity[nTargetId];
    if (rule.eAnswer == Answer::Fail) {
        errno = EIO;
        return false;
    }
    if (rule.eAnswer == Answer::Value) {
        pCapacity->dwLastLba = rule.value.dwLastLba;
        // Without a block length in the rule, the device's sector size fills it.
        pCapacity->dwBlockLength = rule.bBlockGiven ? rule.value.dwBlockLength : s.dwSectorSize;
        return true;
    }
    // The disk's own class driver fills in the address, so both target ids reach the same drive.
    if (s.bBlock && !d.bFromTable)
        return SgReadCapacity(s.fd, pCapacity);
    // Otherwise the capacity is computed from a length: the rule's value, else the size found at
    // open.
    uint64_t qwLength = d.eLength == Answer::Value ? d.qwLength : s.qwDriveBytes;
    // Example: 1048576 bytes at 512 per sector give 2048 blocks and last LBA 2047; fewer bytes
    // than one sector give EIO.
    uint64_t qwBlocks = qwLength / s.dwSectorSize;
    if (qwBlocks == 0) {
        errno = EIO;
        return false;
    }
    // READ CAPACITY(10) reports 0xFFFFFFFF when the last block does not fit in 32 bits.
    pCapacity->dwLastLba = qwBlocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(qwBlocks - 1);
    pCapacity->dwBlockLength = s.dwSectorSize;
    return true;
}

bool CRawDevice::GetStorageDescriptor(STORAGE_DESCRIPTOR_INFO* pDescriptor) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    const CState& s = *m_pState;
    const DriveRec& d = *s.pDrive;
    // Floppies and drives marked to fail have no descriptor.
    if (d.bDescriptorFail || d.chLetter) {
        errno = EIO;
        return false;
    }
    if (d.bDescriptorGiven) {
        *pDescriptor = d.descriptor;
        return true;
    }
    // A block device asks SysDescriptor first; when that fails, and for image files, the product
    // id falls back to the file name after the last '/', cut to 40 characters; a path without '/'
    // is used whole.
    if (s.bBlock && SysDescriptor(d.strPath, pDescriptor))
        return true;
    STORAGE_DESCRIPTOR_INFO info;
    std::string strName = d.strPath.substr(d.strPath.rfind('/') + 1);
    info.strProductId = strName.substr(0, 40);
    *pDescriptor = info;
    return true;
}

bool CRawDevice::GetDriveLayout(DriveLayoutForm eForm, std::vector<LAYOUT_PARTITION>* pPartitions) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    const CState& s = *m_pState;
    if (s.pVolume || s.pDrive->chLetter || s.nDiskNumber < 0) { // only whole disks have a layout
        errno = ENOTTY;
        return false;
    }
    // Each of the two forms is answered only when the drive is marked to support it.
    bool bAnswers = eForm == DriveLayoutForm::Ex ? s.pDrive->bLayoutEx : s.pDrive->bLayoutLegacy;
    if (!bAnswers) {
        errno = ENOTTY;
        return false;
    }
    std::vector<LAYOUT_PARTITION> parts;
    // Partitions come from the table's volumes on this disk, in table order, not from the disk's
    // own bytes.
    for (const VolumeRec& v : s.pTable->volumes) {
        if (!v.bOnDisk || v.entry.nDiskNumber != s.nDiskNumber)
            continue;
        LAYOUT_PARTITION p;
        p.qwStartingOffset = v.entry.qwStartSector * kUnit;
        p.qwPartitionLength = v.entry.qwSectorCount * kUnit;
        p.dwPartitionNumber = v.entry.dwPartitionNumber;
        parts.push_back(p);
    }
    *pPartitions = parts;
    return true;
}

// Returns Windows-style error codes, not errno; the needed size is stored even when the buffer is
// too small, so a caller can ask once with no buffer and again with enough.
DWORD CRawDevice::QueryDriveLayoutBytes(DWORD dwIoctlCode, void* pOut, DWORD nOutSize, DWORD* pdwNeeded) const
{
    if (pdwNeeded)
        *pdwNeeded = 0;
    if (!IsOpen())
        return kWinErrInvalidHandle;
    DriveLayoutForm eForm;
    if (dwIoctlCode == kIoctlDiskGetDriveLayoutEx)
        eForm = DriveLayoutForm::Ex;
    else if (dwIoctlCode == kIoctlDiskGetDriveLayout)
        eForm = DriveLayoutForm::Legacy;
    else
        return kWinErrInvalidFunction;
    std::vector<LAYOUT_PARTITION> parts;
    if (!GetDriveLayout(eForm, &parts))
        return kWinErrInvalidFunction;
    const uint64_t qwHeader =
        eForm == DriveLayoutForm::Ex ? drivelayout::ex::kFirstEntry : drivelayout::legacy::kFirstEntry;
    const uint64_t qwEntry =
        eForm == DriveLayoutForm::Ex ? drivelayout::ex::kEntryBytes : drivelayout::legacy::kEntryBytes;
    // Header plus one fixed-size entry per partition, e.g. 3 partitions need the header size plus
    // 3 entry sizes.
    uint64_t qwNeeded = qwHeader + qwEntry * parts.size();
    if (pdwNeeded)
        *pdwNeeded = static_cast<DWORD>(qwNeeded);
    if (!pOut || nOutSize < qwNeeded)
        return kWinErrInsufficientBuffer;
    uint8_t* p = static_cast<uint8_t*>(pOut);
    // Zeroing first leaves every field not written below at zero.
    memset(p, 0, static_cast<size_t>(qwNeeded));
    if (eForm == DriveLayoutForm::Ex) {
        using namespace drivelayout::ex;
        rvd::StoreLE32(p + kStyle, 0);
        rvd::StoreLE32(p + kCount, static_cast<uint32_t>(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i) {
            uint8_t* e = p + qwHeader + qwEntry * i;
            rvd::StoreLE64(e + kStartingOffset, parts[i].qwStartingOffset);
            rvd::StoreLE64(e + kPartitionLength, parts[i].qwPartitionLength);
            rvd::StoreLE32(e + kPartitionNumber, parts[i].dwPartitionNumber);
        }
    } else {
        using namespace drivelayout::legacy;
        rvd::StoreLE32(p + kCount, static_cast<uint32_t>(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i) {
            uint8_t* e = p + qwHeader + qwEntry * i;
            rvd::StoreLE64(e + kStartingOffset, parts[i].qwStartingOffset);
            rvd::StoreLE64(e + kPartitionLength, parts[i].qwPartitionLength);
            // Hidden sectors is the start offset in kUnit sectors, and every legacy entry is
            // marked recognized.
            rvd::StoreLE32(e + kHiddenSectors, static_cast<uint32_t>(parts[i].qwStartingOffset / kUnit));
            rvd::StoreLE32(e + kPartitionNumber, parts[i].dwPartitionNumber);
            e[kRecognized] = 1;
        }
    }
    return kWinErrSuccess;
}

// Opens its own device for one query and closes it on return; false when either the open or the
// query fails.
bool QueryStorageDescriptor(int nDiskNumber, STORAGE_DESCRIPTOR_INFO* pDescriptor)
{
    CRawDevice dev;
    return dev.OpenPhysicalDrive(nDiskNumber) && dev.GetStorageDescriptor(pDescriptor);
}

// Codes outside 1 to 8 give an empty string.
std::string BusTypeName(DWORD dwBusType)
{
    switch (dwBusType) {
    case 1:
        return "SCSI Disk Device";
    case 2:
        return "ATAPI Bus";
    case 3:
        return "ATA Bus";
    case 4:
        return "1394 Disk Device";
    case 5:
        return "SSA Disk Device";
    case 6:
        return "FIBER Disk Device";
    case 7:
        return "USB Device";
    case 8:
        return "RAID Disk Device";
    default:
        return std::string();
    }
}

} // namespace rvdplat

// C linkage and default visibility let these counters be looked up by name from outside the
// library.
extern "C" __attribute__((visibility("default"))) uint64_t RvdReadRequestCount()
{
    return rvdplat::ReadRequestCount();
}

extern "C" __attribute__((visibility("default"))) uint64_t RvdFailedReadCount()
{
    return rvdplat::FailedReadCount();
}
