// Writes one found file's bytes from the scanned device into an open file: its runs in large
// blocks (sparse runs stay holes; NTFS compression units decompressed; nothing past the valid
// data length), or its resident data taken from its FILE record (or, on EXT4, from its inode),
// then the file cut or extended to its size and given its times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BlockWriter.h"
#include "ResultStoreAccess.h"
#include "SourceReader.h"

namespace tessary {

struct COPY_RESULT {
    bool bWriteFailed = false; // the copy is unusable; nWriteError says why
    int nWriteError = 0;
    bool bCancelled = false;           // stopped at the caller's request
    std::vector<BAD_RANGE> vecBad;     // stretches of the medium given as zeros
    std::vector<std::string> vecNotes; // other reasons why some bytes are not the original ones
    // Where the last write of the file's bytes ended; the writes go in file order, so the file
    // (new and empty when the copy began) is that long.
    uint64_t ullWrittenEnd = 0;
    // The file's first bytes as written (up to rvd::FILE_HEAD_CHECK_BYTES), where its first block
    // was read from the medium in one piece; empty otherwise.
    std::vector<uint8_t> vecHead;
};

class CFileCopier {
public:
    // Bytes read and written per block.
    static constexpr size_t BLOCK_BYTES = 1 << 20;

    explicit CFileCopier(CSourceReader* pReader);

    // Writes file (whose runs count sectors of source) into nFd, a file just made and still
    // empty, from offset 0. fnStep is told the bytes of the file dealt with since its last call;
    // it returns false to stop the copy.
    void Copy(const STORED_FILE& file, const VOLUME_SOURCE& source, int nFd,
              const std::function<bool(uint64_t)>& fnStep, COPY_RESULT* pResult);

private:
    void CopyRuns(const STORED_FILE& file, const VOLUME_SOURCE& source, int nFd,
                  const std::function<bool(uint64_t)>& fnStep, COPY_RESULT* pResult);
    // NTFS compression: unit by unit, a unit that is all sparse stays a hole, a unit whose
    // sectors all lie on the medium is copied, any other unit is decompressed (LZNT1).
    void CopyCompressedUnits(const STORED_FILE& file, const VOLUME_SOURCE& source, int nFd, uint64_t ullValid,
                             const std::function<bool(uint64_t)>& fnStep, COPY_RESULT* pResult);
    // Where a walk over the compression units stands in the file's runs.
    struct UNIT_WALK {
        const STORED_FILE& file;
        const VOLUME_SOURCE& source;
        uint64_t ullValid; // the valid data length
        uint64_t ullUnitSectors;
        uint64_t ullUnitBytes;
        size_t nRun = 0;
        uint64_t ullRunUsed = 0;      // sectors of run nRun already given to earlier units
        uint64_t ullCoveredBytes = 0; // of the file, by the runs
    };
    // Units from ullUnitStart on that lie whole inside the rest of one run and hold nothing to
    // read: they are passed over together. How many (0: the unit is read on its own).
    uint64_t SkipEmptyUnits(UNIT_WALK* pWalk, uint64_t ullUnitStart, COPY_RESULT* pResult);
    // Takes the unit's sectors from the runs into m_vecPieces; the sectors covered (0: the runs
    // end), the sectors that lie on the medium, whether any is sparse or cannot be placed.
    uint64_t GatherUnitPieces(UNIT_WALK* pWalk, uint64_t* pullStored, bool* pbSparse, bool* pbPlaceable);
    // Reads the unit's pieces, decompresses a unit with sparse sectors, and writes what lies before
    // the valid data length; false when the write failed. *pbBadUnit: it did not decompress.
    bool WriteUnit(const UNIT_WALK& walk, int nFd, uint64_t ullUnitStart, uint64_t ullUnitEnd, bool bSparse,
                   bool* pbBadUnit, COPY_RESULT* pResult);
    void CopyResident(const STORED_FILE& file, const VOLUME_SOURCE& source, int nFd, COPY_RESULT* pResult);
    // EXT4 inline data: the bytes taken from the file's inode.
    void CopyInline(const STORED_FILE& file, const VOLUME_SOURCE& source, int nFd, COPY_RESULT* pResult);

    // The writer thread for files of more than one block, started on first need; null when no
    // thread could be started (then blocks are written between reads).
    CBlockWriter* Writer();

    CSourceReader* m_pReader;
    std::unique_ptr<CBlockWriter> m_pWriter;
    bool m_bWriterTried = false;
    std::vector<uint8_t> m_vecBuffer;
    std::vector<uint8_t> m_vecPacked;    // a compression unit as stored
    std::vector<STORED_RUN> m_vecPieces; // where its stored sectors lie
};

// Sets the file's modification and access times (a FAT time, a local clock reading, is taken
// as local time of this machine); unknown times are left alone. False with errno on failure.
bool ApplyFileTimes(int nFd, const STORED_FILE& file);

} // namespace tessary
