// What tells one medium from another: its backing path, its size in 512-byte sectors and hashes
// of a few of its sectors. Taken when a scan's results are stored, and again before they are
// read back, so that the files of a disk are never read from another disk that took its number
// (disks renumbered, a disk removed and another plugged in) or from a disk written since.
//
// A sector that cannot be read is left out of the hashes, not taken as a difference: an
// unreadable sector on the right disk is the bad-sector handling's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rvdplat {

struct MEDIUM_SAMPLE {
    uint64_t ullSector = 0; // 512-byte sector of the medium
    uint64_t ullHash = 0;
};

struct MEDIUM_IDENTITY {
    bool bOpened = false;
    int nOpenError = 0;                    // errno of the failed open
    std::string strPath;                   // the backing path, made absolute and free of links where it can be
    uint64_t ullSectors = 0;               // 0 when the medium does not say its length
    std::vector<MEDIUM_SAMPLE> vecSamples; // the sectors asked for that could be read
};

// Hash of a sector's bytes (64-bit FNV-1a).
uint64_t HashSectorBytes(const uint8_t* pData, size_t nBytes);

// Opens physical drive nDisk (nDisk < 0: the drive-letter volume chLetter, a floppy) read-only
// and reads its identity, with the hashes of the sectors of vecSectors that lie on it and can be
// read (each once).
MEDIUM_IDENTITY ReadMediumIdentity(int nDisk, char chLetter, const std::vector<uint64_t>& vecSectors);

// The path as identities compare it: absolute and free of links when the file exists, else as
// given.
std::string CanonicalMediumPath(const std::string& strPath);

} // namespace rvdplat
