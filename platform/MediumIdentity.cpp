/*
 * Builds a MEDIUM_IDENTITY for a numbered disk or a drive-letter volume by opening it through
 * CRawDevice, recording its canonical backing path and its length in 512-byte sectors, and hashing
 * each requested sector that lies on the medium and reads in full. Sectors are deduplicated and
 * visited in ascending order, so samples come out sorted. Path canonicalisation and the FNV-1a
 * hash are separate functions, so a stored identity and a freshly read one are built the same way.
 */
#include "MediumIdentity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <algorithm>

#include "DiskTable.h"

namespace rvdplat {

namespace {

const size_t SECTOR_BYTES = 512;

} // namespace

uint64_t HashSectorBytes(const uint8_t* pData, size_t nBytes)
{
    // Standard 64-bit FNV-1a start value and multiplier: each byte is XORed in, then the hash is
    // multiplied, wrapping modulo 2^64.
    uint64_t ullHash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < nBytes; ++i) {
        ullHash ^= pData[i];
        ullHash *= 0x100000001b3ULL;
    }
    return ullHash;
}

std::string CanonicalMediumPath(const std::string& strPath)
{
    if (strPath.empty())
        return strPath;
    char szResolved[PATH_MAX];
    // On failure, for example a missing file or a dangling link, the path is returned unchanged so
    // an absent device still gets a comparable name.
    if (realpath(strPath.c_str(), szResolved) == nullptr)
        return strPath;
    return szResolved;
}

MEDIUM_IDENTITY ReadMediumIdentity(int nDisk, char chLetter, const std::vector<uint64_t>& vecSectors)
{
    MEDIUM_IDENTITY identity;
    CRawDevice device;
    const bool bOpened = nDisk >= 0 ? device.OpenPhysicalDrive(nDisk) : device.OpenVolume(chLetter);
    if (!bOpened) {
        // errno is taken at once, before any later call can overwrite it.
        identity.nOpenError = errno;
        // A drive the table lists but that does not open still has a path to name.
        if (nDisk >= 0)
            identity.strPath = CanonicalMediumPath(GetPhysicalDrivePath(nDisk));
        return identity;
    }
    identity.bOpened = true;
    identity.strPath = CanonicalMediumPath(device.BackingPath());
    uint64_t ullBytes = 0;
    if (device.GetLengthInfo(&ullBytes))
        identity.ullSectors = ullBytes / SECTOR_BYTES;
    // Sorted and deduplicated copy, so each sector is read and hashed once: {8, 0, 8} reads sector
    // 0, then sector 8.
    std::vector<uint64_t> vecWanted = vecSectors;
    std::sort(vecWanted.begin(), vecWanted.end());
    vecWanted.erase(std::unique(vecWanted.begin(), vecWanted.end()), vecWanted.end());
    uint8_t abySector[SECTOR_BYTES];
    for (uint64_t ullSector : vecWanted) {
        // Sectors past a known end are skipped; when ullSectors is 0 because the length is
        // unknown, every request is tried.
        if (identity.ullSectors != 0 && ullSector >= identity.ullSectors)
            continue;
        // Keeps the byte-offset multiplication below from wrapping.
        if (ullSector > UINT64_MAX / SECTOR_BYTES)
            continue;
        // A short or failed read drops the sample instead of recording a difference.
        if (device.ReadAt(ullSector * SECTOR_BYTES, abySector, SECTOR_BYTES) != static_cast<int64_t>(SECTOR_BYTES))
            continue;
        MEDIUM_SAMPLE sample;
        sample.ullSector = ullSector;
        sample.ullHash = HashSectorBytes(abySector, SECTOR_BYTES);
        identity.vecSamples.push_back(sample);
    }
    return identity;
}

} // namespace rvdplat
