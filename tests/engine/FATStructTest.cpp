// FAT boot sectors, directory entries, directory-sector classification, FAT tables and the
// volume-label reader, on the fixture images (mkfs.fat + mtools) and on sectors of those images
// damaged in place, compared with fsck.fat, blkid and the fixture manifests.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FSStructTestSupport.h"
#include "TestSupport.h"
#include "fat/ondisk/FATDBR.h"
#include "fat/ondisk/FATDirEntry.h"
#include "fat/ondisk/FATDirSectorInfo.h"
#include "fat/ondisk/FATTable.h"
#include "fat/ondisk/FATVolumeLabelReader.h"

using namespace fstest;

namespace {

// Describes one fixture volume: its file, the FAT type its boot sector must give and the label it
// was made with. GeometryAndLabelMatchFsckAndBlkid indexes its kVersions array with nType, so for
// that test the FAT12, FAT16 and FAT32 constants must be 0, 1 and 2.
struct FAT_IMAGE {
    const char* pszName;
    int nType;
    const char* pszLabel;
};

// Every whole-volume test loops over these three images, so a FAT12, a FAT16 and a FAT32 volume
// are each checked the same way.
const FAT_IMAGE kFatImages[] = {
    {"fat12.img", FAT_TYPE_FAT12, "FLOPPY12"},
    {"fat16.img", FAT_TYPE_FAT16, "FAT16VOL"},
    {"fat32.img", FAT_TYPE_FAT32, "FAT32VOL"},
};

// The number on the line of fsck.fat's report that contains strKey: the first number of the
// line, or with bSector the N of "(sector N)".
uint64_t FsckNumber(const std::string& strReport, const std::string& strKey, bool bSector = false)
{
    // A key missing from the report is recorded as a test failure, not thrown. The 0 that comes
    // back then fails the caller's EXPECT_EQ against the real value, so the run carries on to the
    // next check.
    const size_t nKey = strReport.find(strKey);
    if (nKey == std::string::npos) {
        ADD_FAILURE() << "fsck.fat did not report " << strKey;
        return 0;
    }
    // Finds where the key's line starts. If no newline comes before the key, rfind gives npos and
    // npos + 1 wraps to 0, so a key on the report's first line starts at offset 0.
    const size_t nLine = strReport.rfind('\n', nKey) + 1;
    // When the key is on the last line, find gives npos; the huge length that follows is clamped
    // by substr, so the line runs to the end of the report.
    const std::string strLine = strReport.substr(nLine, strReport.find('\n', nKey) - nLine);
    if (bSector)
        return std::stoull(strLine.substr(strLine.find("(sector ") + 8));
    // stoull skips leading blanks and reads the digits that follow, so a line such as "  2048
    // bytes per cluster" gives 2048. A line that does not start with a number throws
    // std::invalid_argument.
    return std::stoull(strLine);
}

// Reads the label through CFATVolumeLabelReader and returns it as a string. pFound is optional and
// receives the reader's own result, so a caller can tell a found label apart from an empty one.
std::string LabelOf(CFATVolumeLabelReader& reader, uint64_t ullStart, const CFATDBR& dbr, bool* pFound = nullptr)
{
    char szLabel[FAT_VOLUME_LABEL_BUFFER];
    // The buffer is zeroed first, so if the reader writes nothing the string built from it is
    // empty instead of stack garbage.
    memset(szLabel, 0, sizeof(szLabel));
    const bool bFound = reader.ReadVolumeLabel(ullStart, &dbr, szLabel);
    if (pFound)
        *pFound = bFound;
    return szLabel;
}

// A 32-byte directory entry built field by field.
std::vector<uint8_t> Entry(const char* pszName11, uint8_t byAttr, uint32_t nCluster, uint32_t nSize,
                           uint16_t wDate = 0x4AEE, uint16_t wTime = 0x6000)
{
    // The 32-byte entry uses the on-disk layout: name at 0 to 10, attributes at 11, creation time
    // and date at 14 and 16, access date at 18, high cluster word at 20, write time and date at 22
    // and 24, low cluster word at 26 and size at 28. Bytes 12 and 13 stay 0. The default date and
    // time are ones ValidityRules accepts. pszName11 must hold at least 11 bytes, because memcpy
    // copies 11 of them whatever the string holds.
    std::vector<uint8_t> e(32, 0);
    memcpy(e.data(), pszName11, 11);
    e[11] = byAttr;
    PutU16(e, 14, wTime);
    PutU16(e, 16, wDate);
    PutU16(e, 18, wDate);
    // Only the upper 16 bits go here and the lower 16 go to byte 26. For example, 0x00123456 is
    // stored as 0x0012 at byte 20 and 0x3456 at byte 26, and GetFirstCluster joins them again.
    PutU16(e, 20, static_cast<uint16_t>(nCluster >> 16));
    PutU16(e, 22, wTime);
    PutU16(e, 24, wDate);
    PutU16(e, 26, static_cast<uint16_t>(nCluster));
    PutU32(e, 28, nSize);
    return e;
}

// A long-name entry holding up to 13 units of strPart (0-ended and 0xFFFF-padded as written).
std::vector<uint8_t> LongEntry(uint8_t bySequence, const std::u16string& strPart)
{
    // The 13 UTF-16 units of a long-name entry sit at bytes 1 to 10, 14 to 25 and 28 to 31. Byte
    // 11 (attributes), byte 12, byte 13 (checksum) and bytes 26 to 27 lie between these runs and
    // are not written by the loop.
    static const size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint8_t> e(32, 0);
    // The sequence byte carries the part number, and 0x40 marks the last part of the name. For
    // example, 0x42 is part 2 and the last one, 0x01 is part 1 of a longer name, and 0x41 is a
    // name of a single part.
    e[0] = bySequence;
    // The checksum byte 13 stays 0; tests that need the checksum of a given 8.3 name write byte 13
    // themselves.
    e[11] = FAT_ATTR_LONG_NAME;
    // For u"name": units 0 to 3 hold the letters, unit 4 the 0 terminator, and units 5 to 12 hold
    // 0xFFFF. A part of exactly 13 units gets neither a terminator nor padding, like a middle part
    // of a long name.
    for (size_t i = 0; i < 13; ++i) {
        uint16_t c = 0xFFFF;
        if (i < strPart.size())
            c = strPart[i];
        else if (i == strPart.size())
            c = 0;
        PutU16(e, kOffsets[i], c);
    }
    return e;
}

// Concatenates the entries in the order given, which is also their order on disk. A run of
// long-name entries must therefore be listed last part first, ending with its 8.3 entry.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Reads a FAT volume the way a recovery does, with the classes under test: directories through
// the FAT, names from long-name runs, deleted entries included (a deleted folder is read as its
// first cluster).
class CFatVolume {
public:
    // The boot sector at ullStart is copied into m_DBR before the body runs, and the FAT pair is
    // then opened from it. m_DBR is declared before m_pFAT, and the body reads m_DBR, so this
    // order must be kept.
    CFatVolume(CImageDevice& device, uint64_t ullStart)
        : m_Device(device), m_ullStart(ullStart), m_DBR(device.Sector(ullStart).data(), kSector)
    {
        // The FAT offset in the boot sector counts from the volume start, so ullStart is added to
        // it to get the device sector. The pair may end up holding FAT1 or only FAT2; tests that
        // need FAT1 check GetFAT1 themselves.
        m_pFAT.reset(CreateDoubleFATTable(&device, ullStart + m_DBR.GetDBR().GetFATOffset(), m_DBR.GetFATType(),
                                          m_DBR.GetSectorsPerFAT(), true, true));
    }

    // One entry found by Walk. bDeleted is true if the entry itself is deleted or if it lies in a
    // deleted folder, and nCluster and nSize are taken from the entry as stored.
    struct FOUND {
        std::string strPath;
        bool bDeleted;
        bool bDirectory;
        uint32_t nCluster;
        uint32_t nSize;
    };

    const CFATDBR& DBR() const { return m_DBR.GetDBR(); }
    IFATTable* FAT() { return m_pFAT.get(); }
    // Counts kSector bytes per sector, whatever the boot sector says;
    // GeometryAndLabelMatchFsckAndBlkid checks that the fixtures use 512.
    uint64_t ClusterBytes() const { return uint64_t(m_DBR.GetSectorsPerCluster()) * kSector; }

    // Maps the cluster to a sector through the boot sector's geometry, relative to this volume's
    // start, and reads the cluster's sectors. A cluster the geometry rejects is recorded as a test
    // failure.
    std::vector<uint8_t> ReadCluster(uint32_t nCluster)
    {
        uint64_t ullSector = 0;
        EXPECT_TRUE(DBR().ClusterToSector(m_ullStart, nCluster, &ullSector));
        return m_Device.Sectors(ullSector, m_DBR.GetSectorsPerCluster());
    }

    // The chain from nFirst, as cluster numbers.
    std::vector<uint32_t> Chain(uint32_t nFirst)
    {
        // Follows next-cluster links until IsValidClusterNumber rejects a value, which happens for
        // the end marks and for a free entry. The cap of one million clusters ends a chain that
        // loops back on itself, so a damaged FAT cannot hang the test.
        std::vector<uint32_t> chain;
        for (uint32_t c = nFirst; IsValidClusterNumber(c) && chain.size() < 1000000; c = m_pFAT->GetNextCluster(c))
            chain.push_back(c);
        return chain;
    }

    // Reads whole clusters and then cuts to the file size. For example, 3000 bytes in 2048-byte
    // clusters reads 2 clusters (4096 bytes) and keeps 3000. If the clusters hold fewer bytes than
    // asked for, the data comes back short, not padded.
    std::vector<uint8_t> ReadClusters(const std::vector<uint32_t>& clusters, uint64_t ullBytes)
    {
        std::vector<uint8_t> data;
        for (uint32_t c : clusters) {
            const std::vector<uint8_t> v = ReadCluster(c);
            data.insert(data.end(), v.begin(), v.end());
        }
        if (data.size() > ullBytes)
            data.resize(ullBytes);
        return data;
    }

    // Cluster 0 stands for the root directory. On FAT12 and FAT16 the root is the fixed area after
    // the FATs; on FAT32 it is the chain that starts at the boot sector's root cluster.
    std::vector<uint8_t> ReadDirectory(uint32_t nCluster, bool bDeleted)
    {
        if (nCluster == 0 && DBR().GetFATType() != FAT_TYPE_FAT32)
            return m_Device.Sectors(m_ullStart + DBR().GetRootDirOffset(), DBR().GetRootDirSectors());
        if (nCluster == 0)
            nCluster = DBR().GetRootCluster();
        // A deleted folder's chain has been freed (its first entry reads as free), so only its
        // first cluster can still be found; later clusters of a large deleted folder are not read.
        if (bDeleted)
            return ReadCluster(nCluster);
        const std::vector<uint32_t> chain = Chain(nCluster);
        // A live directory is read in whole clusters, with no cut: entries after the last used one
        // are zero, and Walk stops at the first of them.
        return ReadClusters(chain, chain.size() * ClusterBytes());
    }

    // Lists one directory and then descends into each subfolder that has a valid cluster. Paths
    // are built as prefix + "/" + name, so the root's children are "/name".
    void Walk(uint32_t nCluster, const std::string& strPrefix, bool bDeleted, std::vector<FOUND>& found)
    {
        const std::vector<uint8_t> dir = ReadDirectory(nCluster, bDeleted);
        // nRunStart is the offset of the first long-name entry of the run now being gathered, or
        // SIZE_MAX when there is none. Each 8.3 entry takes the run before it and clears it.
        size_t nRunStart = SIZE_MAX;
        for (size_t nOffset = 0; nOffset + 32 <= dir.size(); nOffset += 32) {
            const CFATDirEntry entry(dir.data() + nOffset);
            // An end marker ends the listing; entries after it are not read, even though deleted
            // data may still lie there.
            if (entry.IsEndMarker())
                break;
            // An entry that fails even the loose test breaks a long-name run. This keeps the parts
            // before the bad entry from being joined to a later 8.3 name.
            if (!entry.IsValid(false)) {
                nRunStart = SIZE_MAX;
                continue;
            }
            // Long-name entries are only noted here; they are decoded together with their 8.3
            // entry below.
            if (entry.IsLongNameEntry()) {
                if (nRunStart == SIZE_MAX)
                    nRunStart = nOffset;
                continue;
            }
            const size_t nFirst = nRunStart == SIZE_MAX ? nOffset : nRunStart;
            nRunStart = SIZE_MAX;
            // Labels and dot entries are skipped only after the run is cleared, so long-name parts
            // before them cannot pass to the next file. Skipping "." and ".." also keeps the
            // recursion from walking into the same folder or its parent.
            if (entry.IsVolumeLabel() || entry.IsDotEntry() || entry.IsDotDotEntry())
                continue;
            std::string strName;
            size_t nShort = 0;
            // The name is decoded from the run and its 8.3 entry together. nShort must be the 8.3
            // entry's offset in that span: 32 for each long-name entry, or 0 for a bare 8.3 name.
            EXPECT_TRUE(GetNameFromEntries(dir.data() + nFirst, nOffset + 32 - nFirst, strName, &nShort));
            EXPECT_EQ(nOffset - nFirst, nShort);
            // A deleted parent makes every entry under it deleted, because once its chain is freed
            // its contents can only be read through the first cluster.
            FOUND f{strPrefix + "/" + strName, bDeleted || entry.IsDeleted(), entry.IsDirectory(),
                    entry.GetFirstCluster(), entry.GetFileSize()};
            found.push_back(f);
            // Subfolders of a deleted folder are read the same way, through their first cluster
            // only, because the flag is passed on in the recursion.
            if (f.bDirectory && IsValidClusterNumber(f.nCluster))
                Walk(f.nCluster, f.strPath, f.bDeleted, found);
        }
    }

private:
    // A reference: the device must outlive the volume, and patches made to it after construction
    // are seen by later reads.
    CImageDevice& m_Device;
    uint64_t m_ullStart;
    CFATDBRCopy m_DBR;
    // The FAT pair is owned here and goes away with the volume.
    std::unique_ptr<CDoubleFATTable> m_pFAT;
};

// A device whose sectors come from a function, for tables too large to keep as files.
class CGeneratedDevice : public IStorageDevice {
public:
    // fnSector fills one kSector-byte buffer with the content of the sector whose number it is
    // given, so a device of any size needs no memory for its data.
    CGeneratedDevice(uint64_t ullSectors, std::function<void(uint64_t, uint8_t*)> fnSector)
        : m_ullSectors(ullSectors), m_fnSector(fnSector)
    {
    }
    int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override
    {
        // Every call is counted, including the ones refused below, so a test can check how many
        // reads a table load made.
        ++m_nReads;
        uint8_t* p = static_cast<uint8_t*>(pBuffer);
        // Like a real device, this refuses a read of more than 8192 sectors or one that runs past
        // the end. It returns 0 with the buffer zeroed, so a reader that ignored the failure would
        // see zeros rather than old bytes.
        if (ullCount > 8192 || ullStart + ullCount > m_ullSectors) {
            memset(p, 0, ullCount * kSector);
            return 0;
        }
        // Each sector is produced on its own, so the function never needs to know how the read was
        // split.
        for (uint64_t i = 0; i < ullCount; ++i)
            m_fnSector(ullStart + i, p + i * kSector);
        return 1;
    }
    // The sector count and size are fixed; Open and Close below always succeed, so only
    // ReadSectors can fail.
    uint64_t GetTotalSectors() override { return m_ullSectors; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }
    // Public so that a test can compare the count before and after a load.
    int m_nReads = 0;

private:
    uint64_t m_ullSectors;
    std::function<void(uint64_t, uint8_t*)> m_fnSector;
};

} // namespace

// Each boot-sector getter is compared with what fsck.fat reports for the same image in read-only
// verbose mode, and the type and label with blkid, so the parser agrees with two independent
// readers.
TEST(FATBootSector, GeometryAndLabelMatchFsckAndBlkid)
{
    for (const FAT_IMAGE& image : kFatImages) {
        SCOPED_TRACE(image.pszName);
        const std::string strImage = rvdtest::FixturePath(image.pszName);
        CImageDevice device(strImage);
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        // The path is single-quoted for the shell. An empty capture means fsck.fat did not run,
        // and nothing else in the test could then be checked.
        const std::string strFsck = Capture("fsck.fat -n -v '" + strImage + "'");
        ASSERT_FALSE(strFsck.empty());

        EXPECT_EQ(image.nType, dbr.GetFATType());
        const char* kVersions[] = {"FAT12", "FAT16", "FAT32"};
        EXPECT_EQ(kVersions[image.nType], Blkid(strImage, 0, "VERSION"));
        // fsck.fat reports bytes per cluster, the boot sector sectors per cluster, so the getter
        // is multiplied by kSector.
        EXPECT_EQ(FsckNumber(strFsck, "bytes per cluster"), dbr.GetSectorsPerCluster() * kSector);
        EXPECT_EQ(FsckNumber(strFsck, "reserved sector"), dbr.GetReservedSectors());
        EXPECT_EQ(FsckNumber(strFsck, " FATs, "), dbr.GetFATCount());
        // The number after "bytes per FAT (= " is the count of sectors per FAT, which is parsed
        // here.
        EXPECT_EQ(std::stoull(After(strFsck, "bytes per FAT (= ")), dbr.GetSectorsPerFAT());
        EXPECT_EQ(FsckNumber(strFsck, "sectors total"), dbr.GetTotalSectors());
        // fsck.fat gives these places as "(sector N)". The volume starts at sector 0, so its
        // numbers compare directly with the offsets, which count from the volume start.
        EXPECT_EQ(FsckNumber(strFsck, "First FAT starts", true), dbr.GetFATOffset());
        EXPECT_EQ(FsckNumber(strFsck, "Data area starts", true), dbr.GetDataOffset());
        EXPECT_EQ(512u, dbr.GetBytesPerSector());
        // FAT32 keeps its root in a cluster chain, so it has no fixed root area. FAT12 and FAT16
        // have a fixed area and no root cluster; each side checks that the other's field reads as
        // 0.
        if (image.nType == FAT_TYPE_FAT32) {
            EXPECT_EQ(std::stoull(After(strFsck, "Root directory start at cluster ")), dbr.GetRootCluster());
            EXPECT_EQ(0u, dbr.GetRootDirSectors());
        } else {
            EXPECT_EQ(FsckNumber(strFsck, "Root directory starts", true), dbr.GetRootDirOffset());
            EXPECT_EQ(FsckNumber(strFsck, "root directory entries"), dbr.GetRootEntryCount());
            EXPECT_EQ(0u, dbr.GetRootCluster());
        }
        EXPECT_TRUE(HasBootSignature(sector.data(), sector.size()));
        // FAT2 starts right after FAT1, one FAT length later, and both must pass the same start
        // test that the search uses.
        EXPECT_TRUE(IsFATStartSector(device.Sector(dbr.GetFATOffset()).data(), kSector));
        EXPECT_TRUE(IsFATStartSector(device.Sector(dbr.GetFATOffset() + dbr.GetSectorsPerFAT()).data(), kSector));
        // The boot sector itself must not pass for a FAT start, or a search would report a FAT at
        // every volume start.
        EXPECT_FALSE(IsFATStartSector(sector.data(), kSector));

        CFATVolumeLabelReader reader(&device);
        bool bFound = false;
        // The label is read with the image's own geometry and must match blkid. bFound must be
        // true, since the label is not empty here.
        EXPECT_EQ(Blkid(strImage, 0, "LABEL"), LabelOf(reader, 0, dbr, &bFound));
        EXPECT_TRUE(bFound);
        EXPECT_EQ(image.pszLabel, LabelOf(reader, 0, dbr));

        // CFATDBRCopy is the form CFatVolume keeps; it must agree with CFATDBR read from the same
        // bytes.
        const CFATDBRCopy copy(sector.data(), sector.size());
        EXPECT_EQ(dbr.GetFATType(), copy.GetFATType());
        EXPECT_EQ(dbr.GetTotalSectors(), copy.GetTotalSectors());
        EXPECT_EQ(dbr.GetSectorsPerFAT(), copy.GetSectorsPerFAT());
    }
}

// Volumes inside partitioned images: the label reader takes the volume's start sector, while blkid
// takes a byte offset, start × 512 (2048 sectors is 1,048,576 bytes).
TEST(FATBootSector, PartitionsInsideDiskImages)
{
    struct PART {
        const char* pszImage;
        uint64_t ullStart;
        int nType;
        const char* pszLabel;
    };
    const PART kParts[] = {
        {"mbr.img", 2048, FAT_TYPE_FAT16, "MBR FAT16"},
        {"mbr.img", 88064, FAT_TYPE_FAT32, "MBR FAT32"},
        {"gpt.img", 2048, FAT_TYPE_FAT32, "GPT FAT32"},
        {"lost.img", 63, FAT_TYPE_FAT16, "LIVE FAT16"},
    };
    for (const PART& part : kParts) {
        SCOPED_TRACE(std::string(part.pszImage) + " at " + std::to_string(part.ullStart));
        const std::string strImage = rvdtest::FixturePath(part.pszImage);
        CImageDevice device(strImage);
        const std::vector<uint8_t> sector = device.Sector(part.ullStart);
        const CFATDBR dbr(sector.data(), sector.size());
        EXPECT_EQ(part.nType, dbr.GetFATType());
        CFATVolumeLabelReader reader(&device);
        const std::string strLabel = LabelOf(reader, part.ullStart, dbr);
        EXPECT_EQ(part.pszLabel, strLabel);
        EXPECT_EQ(Blkid(strImage, part.ullStart * kSector, "LABEL"), strLabel);
    }
}

// Sector 0 of the image is replaced with zeros. Every getter must then read 0 and every derived
// call must fail, so nothing built on an unrecognised sector uses its bytes.
TEST(FATBootSector, ZeroedFAT32PrimaryLeavesTheBackupAtSix)
{
    const std::string strImage = rvdtest::FixturePath("fat32.img");
    CImageDevice device(strImage);
    const std::vector<uint8_t> primary = device.Sector(0);
    device.Patch(0, std::vector<uint8_t>(kSector, 0));

    const std::vector<uint8_t> zeroed = device.Sector(0);
    const CFATDBR none(zeroed.data(), zeroed.size());
    EXPECT_EQ(FAT_TYPE_NONE, none.GetFATType());
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(HasBootSignature(zeroed.data(), zeroed.size()));
    EXPECT_EQ(0u, none.GetTotalSectors());
    EXPECT_EQ(0u, none.GetSectorsPerFAT());
    EXPECT_EQ(0u, none.GetFATCount());
    EXPECT_EQ(0u, none.GetSectorsPerCluster());
    EXPECT_EQ(0u, none.GetReservedSectors());
    EXPECT_EQ(0u, none.GetRootCluster());
    EXPECT_EQ(0u, none.GetDataOffset());
    uint64_t ullSector = 0;
    // With no geometry, cluster 2 has no sector; the call must fail instead of returning a sector
    // in the reserved area.
    EXPECT_FALSE(none.ClusterToSector(0, 2, &ullSector));
    CFATVolumeLabelReader reader(&device);
    // bFound starts true so that the test proves the reader wrote false, not that it left the
    // value alone.
    bool bFound = true;
    EXPECT_EQ("", LabelOf(reader, 0, none, &bFound));
    EXPECT_FALSE(bFound);

    // mkfs.fat keeps the backup boot sector at sector 6, as the FAT32 candidates expect.
    const std::vector<uint8_t> backupSector = device.Sector(6);
    // The backup is parsed on its own; each field must equal the primary's, and reading the label
    // with the backup's geometry must give the primary's label.
    const CFATDBR backup(backupSector.data(), backupSector.size());
    const CFATDBR original(primary.data(), primary.size());
    ASSERT_EQ(FAT_TYPE_FAT32, backup.GetFATType());
    EXPECT_EQ(original.GetTotalSectors(), backup.GetTotalSectors());
    EXPECT_EQ(original.GetSectorsPerFAT(), backup.GetSectorsPerFAT());
    EXPECT_EQ(original.GetReservedSectors(), backup.GetReservedSectors());
    EXPECT_EQ(original.GetRootCluster(), backup.GetRootCluster());
    EXPECT_EQ(original.GetDataOffset(), backup.GetDataOffset());
    EXPECT_EQ("FAT32VOL", LabelOf(reader, 0, backup));
}

// Each case changes one field of a copy of a fixture's boot sector. The offsets are: 13 sectors
// per cluster, 16 FAT count, 17 root entries, 22 16-bit sectors per FAT, 36 32-bit sectors per
// FAT, 54 and 82 the FAT16 and FAT32 type text, 511 the second signature byte. The cases require,
// among others, FAT12 root counts that are non-zero multiples of 16 up to 2048, and at most 200
// sectors per FAT for FAT12. They also require two FATs for FAT12 and FAT32 but accept one for
// FAT16, and sectors per cluster of 1, 2, 4 and so on up to 128.
TEST(FATBootSector, TypeDetectionFieldTests)
{
    CImageDevice fat12(rvdtest::FixturePath("fat12.img"));
    CImageDevice fat16(rvdtest::FixturePath("fat16.img"));
    CImageDevice fat32(rvdtest::FixturePath("fat32.img"));
    struct CASE {
        const char* pszWhat;
        CImageDevice* pDevice;
        std::function<void(std::vector<uint8_t>&)> fnChange;
        int nExpected;
    };
    const CASE kCases[] = {
        {"FAT16 with one FAT", &fat16, [](std::vector<uint8_t>& s) { s[16] = 1; }, FAT_TYPE_FAT16},
        {"FAT16 with 500 root entries", &fat16, [](std::vector<uint8_t>& s) { PutU16(s, 17, 500); }, FAT_TYPE_FAT16},
        {"FAT12 with one FAT", &fat12, [](std::vector<uint8_t>& s) { s[16] = 1; }, FAT_TYPE_NONE},
        {"FAT12 with 500 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 500); }, FAT_TYPE_NONE},
        {"FAT12 with 200 sectors per FAT", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 22, 200); }, FAT_TYPE_FAT12},
        {"FAT12 with 201 sectors per FAT", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 22, 201); }, FAT_TYPE_NONE},
        {"FAT12 with 224 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 224); }, FAT_TYPE_FAT12},
        {"FAT12 with 2048 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 2048); }, FAT_TYPE_FAT12},
        {"FAT12 with 208 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 208); }, FAT_TYPE_FAT12},
        {"FAT12 with 112 root entries (720 KB floppy)", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 112); },
         FAT_TYPE_FAT12},
        {"FAT12 with 16 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 16); }, FAT_TYPE_FAT12},
        {"FAT12 with 0 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 0); }, FAT_TYPE_NONE},
        {"FAT12 with 120 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 120); }, FAT_TYPE_NONE},
        {"FAT12 with 2064 root entries", &fat12, [](std::vector<uint8_t>& s) { PutU16(s, 17, 2064); }, FAT_TYPE_NONE},
        {"FAT12 with 0 sectors per cluster", &fat12, [](std::vector<uint8_t>& s) { s[13] = 0; }, FAT_TYPE_NONE},
        {"FAT16 with 0 sectors per cluster", &fat16, [](std::vector<uint8_t>& s) { s[13] = 0; }, FAT_TYPE_NONE},
        {"FAT16 with 3 sectors per cluster", &fat16, [](std::vector<uint8_t>& s) { s[13] = 3; }, FAT_TYPE_NONE},
        {"FAT32 with 3 sectors per cluster", &fat32, [](std::vector<uint8_t>& s) { s[13] = 3; }, FAT_TYPE_NONE},
        {"FAT32 with 128 sectors per cluster", &fat32, [](std::vector<uint8_t>& s) { s[13] = 128; }, FAT_TYPE_FAT32},
        {"FAT32 with one FAT", &fat32, [](std::vector<uint8_t>& s) { s[16] = 1; }, FAT_TYPE_NONE},
        {"FAT32 type text in lower case", &fat32, [](std::vector<uint8_t>& s) { memcpy(&s[82], "fat32   ", 8); },
         FAT_TYPE_FAT32},
        {"FAT16 type text in lower case", &fat16, [](std::vector<uint8_t>& s) { memcpy(&s[54], "fat16   ", 8); },
         FAT_TYPE_FAT16},
        {"FAT16 without the signature", &fat16, [](std::vector<uint8_t>& s) { s[511] = 0; }, FAT_TYPE_NONE},
        {"FAT16 with 0 sectors per FAT", &fat16, [](std::vector<uint8_t>& s) { PutU16(s, 22, 0); }, FAT_TYPE_NONE},
        {"FAT32 with 0 sectors per FAT", &fat32, [](std::vector<uint8_t>& s) { PutU32(s, 36, 0); }, FAT_TYPE_NONE},
    };
    for (const CASE& c : kCases) {
        // Sector returns a copy, so each change applies to a fresh copy and the cases cannot
        // affect one another.
        std::vector<uint8_t> sector = c.pDevice->Sector(0);
        c.fnChange(sector);
        EXPECT_EQ(c.nExpected, CFATDBR(sector.data(), sector.size()).GetFATType()) << c.pszWhat;
    }
    // A short buffer is never read.
    const std::vector<uint8_t> sector = fat16.Sector(0);
    // A buffer one byte short of a sector, or a null one, gives no type and 0 for the sector size,
    // without reading past what was given.
    EXPECT_EQ(FAT_TYPE_NONE, CFATDBR(sector.data(), 511).GetFATType());
    EXPECT_EQ(FAT_TYPE_NONE, CFATDBR(nullptr, 512).GetFATType());
    EXPECT_EQ(0u, CFATDBR(sector.data(), 511).GetBytesPerSector());
}

// The 16-bit count of FAT12 and FAT16 volumes, or the 32-bit one when it is 0 (mkfs.fat writes a
// FAT12 of 65,536 sectors or more with large clusters that way); FAT32 has only the 32-bit one.
TEST(FATBootSector, TotalSectorsFromEitherField)
{
    // Offset 19 holds the 16-bit total and offset 32 the 32-bit one. Both are written in every
    // case, so the expected value shows which field was used: for FAT32, 40000 in the small field
    // is ignored and 262144 comes back.
    CImageDevice fat12(rvdtest::FixturePath("fat12.img"));
    CImageDevice fat16(rvdtest::FixturePath("fat16.img"));
    CImageDevice fat32(rvdtest::FixturePath("fat32.img"));
    struct CASE {
        CImageDevice* pDevice;
        uint16_t wSmall;
        uint32_t nLarge;
        uint64_t ullExpected;
    };
    const CASE kCases[] = {
        {&fat12, 2880, 99999, 2880}, {&fat12, 0, 262144, 262144},     {&fat16, 40000, 99999, 40000},
        {&fat16, 0, 262144, 262144}, {&fat32, 40000, 262144, 262144},
    };
    for (const CASE& c : kCases) {
        std::vector<uint8_t> sector = c.pDevice->Sector(0);
        PutU16(sector, 19, c.wSmall);
        PutU32(sector, 32, c.nLarge);
        const CFATDBR dbr(sector.data(), sector.size());
        // Changing the totals must leave the type recognised, or the count check below would be
        // testing a rejected sector.
        ASSERT_NE(FAT_TYPE_NONE, dbr.GetFATType());
        EXPECT_EQ(c.ullExpected, dbr.GetTotalSectors()) << dbr.GetFATType() << " " << c.wSmall;
    }
}

// A FAT16 root area of 500 entries takes 31.25 sectors and so occupies 32: the data area
// starts after the partly used last sector, and every cluster is found there.
TEST(FATBootSector, RootAreaRoundsUpToWholeSectors)
{
    // The data offset is taken before the patch and expected to stay the same. For that, the
    // fixture's own root area must already take 32 sectors, so 500 entries can only change how
    // much of the area is used.
    CImageDevice device(rvdtest::FixturePath("fat16.img"));
    std::vector<uint8_t> sector = device.Sector(0);
    const uint64_t ullDataOffset = CFATDBR(sector.data(), sector.size()).GetDataOffset();
    PutU16(sector, 17, 500);
    device.Patch(0, sector);
    // The volume is built from the patched boot sector, so every chain read below uses the
    // 500-entry geometry.
    CFatVolume volume(device, 0);
    EXPECT_EQ(32u, volume.DBR().GetRootDirSectors());
    EXPECT_EQ(ullDataOffset, volume.DBR().GetDataOffset());

    int nChecked = 0;
    // Every live, non-empty file is read through its chain and hashed. A data area placed one
    // sector off would give the wrong bytes for every file.
    for (const MANIFEST_ENTRY& e : ReadManifest(rvdtest::FixturePath("fat16.img.manifest"))) {
        if (!e.bLive || e.bDirectory || e.ullSize == 0)
            continue;
        const std::vector<uint8_t> data = volume.ReadClusters(volume.Chain(static_cast<uint32_t>(e.ullId)), e.ullSize);
        EXPECT_EQ(e.strSha256, Sha256Hex(data)) << e.strPath;
        ++nChecked;
    }
    EXPECT_GT(nChecked, 40);

    // (n × 32 + 511) / 512 rounds up to whole sectors. 16 entries fill 512 bytes and give 1; 17
    // give (544 + 511) / 512 = 2; 31 and 32 also give 2.
    for (uint16_t nEntries : {16, 17, 31, 32}) {
        PutU16(sector, 17, nEntries);
        EXPECT_EQ((nEntries * 32u + 511) / 512, CFATDBR(sector.data(), sector.size()).GetRootDirSectors()) << nEntries;
    }
}

// IsValid(true) is the strict test and IsValid(false) the loose one. The size and cluster
// mismatches fail only the strict test. Bad dates and times, bad name bytes and the end marker
// fail both. Dates are (year << 9) | (month << 5) | day, times (hour << 11) | (minute << 5) |
// seconds/2. A day is not checked against its month: February 31 passes.
TEST(FATDirEntry, ValidityRules)
{
    struct CASE {
        const char* pszWhat;
        std::vector<uint8_t> entry;
        bool bStrict;
        bool bLoose;
    };
    std::vector<CASE> cases = {
        {"plain file", Entry("README  TXT", 0x20, 5, 100), true, true},
        {"empty file without cluster", Entry("EMPTY   TXT", 0x20, 0, 0), true, true},
        {"file of zero length with a cluster", Entry("ZERO    TXT", 0x20, 5, 0), false, true},
        {"file with a size and no cluster", Entry("NOCLUST TXT", 0x20, 0, 100), false, true},
        {"folder", Entry("FOLDER     ", 0x10, 7, 0), true, true},
        {"folder with a size and a high cluster word", Entry("FOLDER     ", 0x10, 0x10007, 512), false, true},
        {"folder with a size and a low cluster only", Entry("FOLDER     ", 0x10, 7, 512), true, true},
        {"deleted file", Entry("\xE5ILE    TXT", 0x20, 9, 10), true, true},
        {"volume label", Entry("MY DISK    ", 0x08, 0, 0), true, true},
        {"date and time 0", Entry("ZERO    DAT", 0x20, 3, 1, 0, 0), true, true},
        {"February 31", Entry("FEB     DAT", 0x20, 3, 1, (37 << 9) | (2 << 5) | 31), true, true},
        {"month 13", Entry("MONTH   DAT", 0x20, 3, 1, (37 << 9) | (13 << 5) | 1), false, false},
        {"day 0", Entry("DAY     DAT", 0x20, 3, 1, (37 << 9) | (1 << 5) | 0), false, false},
        {"hour 24", Entry("HOUR    DAT", 0x20, 3, 1, 0x4AEE, 24 << 11), false, false},
        {"minute 60", Entry("MINUTE  DAT", 0x20, 3, 1, 0x4AEE, 60 << 5), false, false},
        {"seconds/2 of 30", Entry("SECOND  DAT", 0x20, 3, 1, 0x4AEE, 30), false, false},
        {"name starting with a blank", Entry(" NAME   TXT", 0x20, 3, 1), false, false},
        {"name holding '?'", Entry("WHAT?   TXT", 0x20, 3, 1), false, false},
        {"name holding a control byte", Entry("CTRL\x01   TXT", 0x20, 3, 1), false, false},
        {"name holding 0xFF", Entry("FF\xFF     TXT", 0x20, 3, 1), false, false},
        {"end marker", Entry("\0          ", 0, 0, 0), false, false},
    };
    // A long-name entry is valid whatever its other bytes hold.
    std::vector<uint8_t> longEntry = LongEntry(0x41, u"name");
    PutU16(longEntry, 16, 0xFFFF);
    cases.push_back({"long-name entry", longEntry, true, true});
    for (const CASE& c : cases) {
        const CFATDirEntry entry(c.entry.data());
        EXPECT_EQ(c.bStrict, entry.IsValid(true)) << c.pszWhat;
        EXPECT_EQ(c.bLoose, entry.IsValid(false)) << c.pszWhat;
    }

    // "." is a dot entry only with the directory attribute. The same name with the file attribute
    // is not one, so a stray file named "." cannot pass for a directory's first entry.
    const std::vector<uint8_t> dot = Entry(".          ", 0x10, 12, 0);
    const std::vector<uint8_t> dotdot = Entry("..         ", 0x10, 0, 0);
    const std::vector<uint8_t> dotFile = Entry(".          ", 0x20, 12, 0);
    EXPECT_TRUE(CFATDirEntry(dot.data()).IsDotEntry());
    EXPECT_FALSE(CFATDirEntry(dot.data()).IsDotDotEntry());
    EXPECT_TRUE(CFATDirEntry(dotdot.data()).IsDotDotEntry());
    EXPECT_FALSE(CFATDirEntry(dotFile.data()).IsDotEntry());
    // The first cluster is joined from both halves. The size uses all 32 bits, so 0xFFFFFFFF comes
    // back unchanged.
    const std::vector<uint8_t> high = Entry("BIG     BIN", 0x20, 0x00123456, 0xFFFFFFFF);
    EXPECT_EQ(0x00123456u, CFATDirEntry(high.data()).GetFirstCluster());
    EXPECT_EQ(0xFFFFFFFFu, CFATDirEntry(high.data()).GetFileSize());
}

// GetShortName shows a deleted entry's 0xE5 first byte as '#'. With false it joins base and
// extension with a dot and drops the blanks.
TEST(FATDirEntry, ShortNames)
{
    const std::vector<uint8_t> deleted = Entry("\xE5ILE    TXT", 0x20, 9, 10);
    EXPECT_EQ("#ILE.TXT", CFATDirEntry(deleted.data()).GetShortName(false));
    EXPECT_TRUE(CFATDirEntry(deleted.data()).IsDeleted());
    const std::vector<uint8_t> label = Entry("MY DISK    ", 0x08, 0, 0);
    // With true the 11 bytes read as one text, blanks inside kept and trailing blanks dropped,
    // with no dot added: "MY DISK" comes back.
    EXPECT_EQ("MY DISK", CFATDirEntry(label.data()).GetShortName(true));
    // Lower-case flags of byte 12: 0x08 the base, 0x10 the extension (mtools and Windows write
    // "readme.txt" this way, without a long name); the deleted mark still shows as '#'.
    const struct {
        const char* pszName11;
        uint8_t byCase;
        const char* pszExpected;
    } kCases[] = {
        {"README  TXT", 0x18, "readme.txt"},
        {"README  TXT", 0x08, "readme.TXT"},
        {"README  TXT", 0x10, "README.txt"},
        {"\xE5"
         "EADME  TXT",
         0x18, "#eadme.txt"},
        {"MAKEFILE   ", 0x08, "makefile"},
    };
    // Byte 12 is set after Entry, which leaves it 0, so each case tests one combination of the two
    // case flags.
    for (const auto& c : kCases) {
        std::vector<uint8_t> e = Entry(c.pszName11, 0x20, 9, 10);
        e[12] = c.byCase;
        EXPECT_EQ(c.pszExpected, CFATDirEntry(e.data()).GetShortName(false)) << c.pszExpected;
    }
    // With no extension no dot is added: "MAKEFILE" and not "MAKEFILE.".
    const std::vector<uint8_t> noExt = Entry("MAKEFILE   ", 0x20, 9, 10);
    EXPECT_EQ("MAKEFILE", CFATDirEntry(noExt.data()).GetShortName(false));
    // Short names are DOS code page 437: 0x9A is U with diaeresis.
    const std::vector<uint8_t> oem = Entry("\x9A"
                                           "BER    TXT",
                                           0x20, 9, 10);
    EXPECT_EQ("\xC3\x9C"
              "BER.TXT",
              CFATDirEntry(oem.data()).GetShortName(false));

    // A label with a blank between its 8th and 9th character keeps it, as blkid shows it.
    rvdtest::CTempDir dir;
    // A fresh 4 MiB (4 << 20 bytes) volume is made with an 11-character label whose ninth
    // character is a blank.
    const std::string strImage = MakeImage(dir, "label.img", 4 << 20, "mkfs.fat -n 'ABCDEFG HIJ'");
    CImageDevice device(strImage);
    const std::vector<uint8_t> sector = device.Sector(0);
    const CFATDBR dbr(sector.data(), sector.size());
    CFATVolumeLabelReader reader(&device);
    EXPECT_EQ("ABCDEFG HIJ", LabelOf(reader, 0, dbr));
    EXPECT_EQ(Blkid(strImage, 0, "LABEL"), LabelOf(reader, 0, dbr));
}

TEST(FATDirEntry, LongNames)
{
    std::string strName;
    // Stored last part first, ended by the 8.3 entry.
    const std::vector<uint8_t> run =
        Join({LongEntry(0x42, u"ort.txt"), LongEntry(0x01, u"Quarterly rep"), Entry("QUARTE~1TXT", 0x20, 5, 3000)});
    size_t nShort = 0;
    // Two long-name entries come before the 8.3 entry, so it starts at 2 × 32 = 64. The name is
    // joined from part 1 then part 2, the reverse of their order on disk.
    ASSERT_TRUE(GetNameFromEntries(run.data(), run.size(), strName, &nShort));
    EXPECT_EQ(64u, nShort);
    EXPECT_EQ("Quarterly report.txt", strName);

    // A long name that holds a character not allowed in names is not used; the 8.3 name is given
    // instead.
    const std::vector<uint8_t> colon = Join({LongEntry(0x41, u"a:b.txt"), Entry("AB~1    TXT", 0x20, 5, 1)});
    ASSERT_TRUE(GetNameFromEntries(colon.data(), colon.size(), strName));
    EXPECT_EQ("AB~1.TXT", strName);

    // A run cut short: its last part (and the flag that marks it) lay in a directory cluster
    // that was not read. The fragment is no name; the 8.3 name is.
    const std::vector<uint8_t> cut = Join({LongEntry(0x01, u"Quarterly rep"), Entry("QUARTE~1TXT", 0x20, 5, 3000)});
    ASSERT_TRUE(GetNameFromEntries(cut.data(), cut.size(), strName));
    EXPECT_EQ("QUARTE~1.TXT", strName);

    const std::vector<uint8_t> bare = Entry("PLAIN   TXT", 0x20, 5, 1);
    ASSERT_TRUE(GetNameFromEntries(bare.data(), bare.size(), strName));
    EXPECT_EQ("PLAIN.TXT", strName);

    // With no 8.3 entry to end the run there is no name: the call fails and clears strName, even
    // though it held "PLAIN.TXT" from the call before.
    const std::vector<uint8_t> noShort = Join({LongEntry(0x41, u"dangling")});
    EXPECT_FALSE(GetNameFromEntries(noShort.data(), noShort.size(), strName));
    EXPECT_TRUE(strName.empty());

    // A character outside the BMP whose surrogate pair is split between two entries.
    const std::u16string first = u"abcdefghijkl\xD83D";
    const std::vector<uint8_t> split =
        Join({LongEntry(0x42, u"\xDE00.txt"), LongEntry(0x01, first), Entry("ABCDEF~1TXT", 0x20, 5, 1)});
    ASSERT_TRUE(GetNameFromEntries(split.data(), split.size(), strName));
    EXPECT_EQ("abcdefghijkl\xF0\x9F\x98\x80.txt", strName);

    // A run longer than any name: only the 20 entries nearest the 8.3 entry are joined.
    std::vector<std::vector<uint8_t>> parts;
    parts.push_back(LongEntry(0x41, u"ORPHAN"));
    for (int i = 20; i >= 1; --i)
        parts.push_back(
            LongEntry(static_cast<uint8_t>(i), std::u16string(13, static_cast<char16_t>(u'a' + (i - 1) % 26))));
    parts.push_back(Entry("LONG~1     ", 0x20, 5, 1));
    const std::vector<uint8_t> longRun = Join(parts);
    ASSERT_TRUE(GetNameFromEntries(longRun.data(), longRun.size(), strName));
    EXPECT_EQ(260u, strName.size());
    EXPECT_EQ(std::string(13, 'a'), strName.substr(0, 13));
    EXPECT_EQ(std::string::npos, strName.find("ORPHAN"));

    std::string strPart;
    // parts[1] is part 20, full with 13 't' units and no terminator; all 13 are returned. An 8.3
    // entry is no long-name part and gives false.
    EXPECT_TRUE(CFATDirEntry(parts[1].data()).GetLongNamePart(strPart));
    EXPECT_EQ(std::string(13, 't'), strPart);
    EXPECT_FALSE(CFATDirEntry(bare.data()).GetLongNamePart(strPart));

    // Each of these holds a character not allowed in names, or is empty; characters outside ASCII
    // are allowed, as the next line shows.
    for (const char* pszBad : {"", "a?b", "a*b", "a|b", "a\\b", "a/b", "a:b", "a\"b", "a<b", "a>b"})
        EXPECT_FALSE(IsValidLongName(pszBad)) << pszBad;
    EXPECT_TRUE(IsValidLongName("Ünïcødé ñame.txt"));
}

// An 8.3 name holding ':' (as encrypting programs leave "TEST_E:1PFI" behind the long name
// test_encrypted.txt.PFILE) fails the plain test; the long-name entry before it, part 1 with the
// checksum of exactly those 11 bytes, vouches for it. Nothing else does.
TEST(FATDirEntry, ShortNameVouchedForByItsLongName)
{
    const std::vector<uint8_t> colon = Entry("TEST_E:1PFI", 0x20, 5, 4112);
    // The checksum of the 11 name bytes, the value a long-name entry stores at byte 13 to tie
    // itself to this 8.3 entry.
    const uint8_t nSum = CFATDirEntry(colon.data()).GetShortNameChecksum();
    // A long-name entry holding the name's first 13 units, with the checksum given written into
    // byte 13.
    auto part1 = [](uint8_t bySequence, uint8_t nChecksum) {
        std::vector<uint8_t> e = LongEntry(bySequence, u"test_encrypte");
        e[13] = nChecksum;
        return e;
    };
    struct Case {
        const char* pszName;
        std::vector<uint8_t> previous;
        std::vector<uint8_t> entry;
        bool bValid;
    };
    std::vector<uint8_t> deleted = colon;
    deleted[0] = 0xE5;
    std::vector<uint8_t> control = colon;
    control[3] = 0x05;
    // Only part 1 (0x01, or 0x41 when it is also the last) with a matching checksum vouches for
    // the entry. A deleted entry, a control byte or a bad date is refused even with a matching
    // checksum, so a long name cannot excuse anything but the name's characters.
    const Case cases[] = {
        {"part 1, checksum of the name", part1(0x01, nSum), colon, true},
        {"the only part", part1(0x41, nSum), colon, true},
        {"another checksum", part1(0x01, static_cast<uint8_t>(nSum + 1)), colon, false},
        {"part 2 just before", part1(0x02, nSum), colon, false},
        {"no long name before", Entry("OTHER   TXT", 0x20, 9, 10), colon, false},
        {"deleted entry", part1(0x01, CFATDirEntry(deleted.data()).GetShortNameChecksum()), deleted, false},
        {"control byte in the name", part1(0x01, CFATDirEntry(control.data()).GetShortNameChecksum()), control, false},
        {"month 13", part1(0x01, nSum), Entry("TEST_E:1PFI", 0x20, 5, 4112, 0x4BAE), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CFATDirEntry entry(c.entry.data());
        // Every case fails the plain test first, so a true from IsValidAfterLongName can only come
        // from the long-name entry before it.
        EXPECT_FALSE(entry.IsValid(false));
        EXPECT_EQ(c.bValid, entry.IsValidAfterLongName(c.previous.data()));
    }
    // The name it gives is the long name.
    std::vector<uint8_t> named = Join({LongEntry(0x42, u"d.txt.PFILE"), LongEntry(0x01, u"test_encrypte"), colon});
    // Both long-name entries get the checksum of the 8.3 name: byte 13 of the first entry (part 2,
    // the last) and byte 13 of the second (part 1).
    named[13] = nSum;
    named[32 + 13] = nSum;
    std::string strName;
    ASSERT_TRUE(GetNameFromEntries(named.data(), named.size(), strName));
    EXPECT_EQ("test_encrypted.txt.PFILE", strName);
}

// Every file and folder of the fixture images is found with its name, first cluster and size;
// live files read back through their FAT chains and recoverable deleted files through their
// first cluster and the free clusters after it give the bytes that were written.
TEST(FATDirectories, NamesAndDataMatchTheManifest)
{
    for (const FAT_IMAGE& image : kFatImages) {
        SCOPED_TRACE(image.pszName);
        CImageDevice device(rvdtest::FixturePath(image.pszName));
        CFatVolume volume(device, 0);
        ASSERT_NE(nullptr, static_cast<CDoubleFATTable*>(volume.FAT())->GetFAT1());
        std::vector<CFatVolume::FOUND> found;
        // Walks the whole tree from the root, cluster 0, including deleted entries and everything
        // under deleted folders.
        volume.Walk(0, "", false, found);
        std::map<std::string, CFatVolume::FOUND> byPath;
        // Keyed by path, so each manifest entry can be looked up by its long name or by its 8.3
        // form.
        for (const auto& f : found)
            byPath[f.strPath] = f;

        int nLiveFiles = 0, nDeletedFiles = 0;
        for (const MANIFEST_ENTRY& e : ReadManifest(rvdtest::FixturePath(std::string(image.pszName) + ".manifest"))) {
            SCOPED_TRACE(e.strPath);
            // A name that fits 8.3 has no long-name entries and reads in capitals (the case
            // flags of the entry are not used); a deleted one has lost its first character.
            const size_t nSlash = e.strPath.rfind('/');
            std::string strShort = e.strPath;
            for (size_t i = nSlash + 1; i < strShort.size(); ++i)
                strShort[i] = static_cast<char>(toupper(static_cast<unsigned char>(strShort[i])));
            if (!e.bLive)
                strShort[nSlash + 1] = '#';
            auto it = byPath.find(e.strPath);
            if (it == byPath.end())
                it = byPath.find(strShort);
            ASSERT_NE(byPath.end(), it);
            const CFatVolume::FOUND& f = it->second;
            EXPECT_EQ(e.bDirectory, f.bDirectory);
            EXPECT_EQ(!e.bLive, f.bDeleted);
            if (e.bDirectory)
                continue;
            EXPECT_EQ(e.ullSize, f.nSize);
            // The manifest's id of a file is its first cluster.
            EXPECT_EQ(e.ullId, f.nCluster);
            if (e.bLive) {
                const std::vector<uint32_t> chain = volume.Chain(f.nCluster);
                // A live chain has exactly as many clusters as the size needs, rounded up. For
                // example, 3000 bytes in 2048-byte clusters give 2.
                EXPECT_EQ((e.ullSize + volume.ClusterBytes() - 1) / volume.ClusterBytes(), chain.size());
                EXPECT_EQ(e.strSha256, Sha256Hex(volume.ReadClusters(chain, e.ullSize)));
                bool bContiguous = true;
                for (size_t i = 1; i < chain.size(); ++i)
                    bContiguous = bContiguous && chain[i] == chain[i - 1] + 1;
                // The manifest's fragmented flag must match whether any link in the chain skips a
                // cluster.
                EXPECT_EQ(e.bFragmented, !bContiguous);
                ++nLiveFiles;
            } else if (e.bRecoverable) {
                // The freed chain reads as free clusters; the data lies in the first cluster and
                // the free clusters after it.
                EXPECT_EQ(0u, volume.FAT()->GetNextCluster(f.nCluster));
                std::vector<uint32_t> clusters = {f.nCluster};
                // After the first cluster, only clusters whose entry reads free are taken, until
                // they cover the size. The mask drops the top four bits of a FAT32 entry, so a
                // free FAT32 entry with those bits set still counts as free.
                for (uint32_t n = f.nCluster + 1; clusters.size() * volume.ClusterBytes() < e.ullSize; ++n)
                    if ((volume.FAT()->GetNextCluster(n) & 0x0FFFFFFF) == 0)
                        clusters.push_back(n);
                EXPECT_EQ(e.strSha256, Sha256Hex(volume.ReadClusters(clusters, e.ullSize)));
                ++nDeletedFiles;
            }
        }
        EXPECT_GT(nLiveFiles, 40);
        EXPECT_GT(nDeletedFiles, 4);
    }
}

// Classify puts a sector into one kind: the first sector of a directory (with "." and ".."), a
// later part of one, or none. m_nKind and the counts are set on every call, so one object can be
// reused across the cases.
TEST(FATDirSectorInfo, Classification)
{
    CFATDirSectorInfo info;
    const std::vector<uint8_t> zeros(kSector, 0);
    // An all-zero sector has no entries at all and is not taken for a directory.
    EXPECT_FALSE(info.Classify(zeros.data(), zeros.size()));
    EXPECT_EQ(FAT_DIR_SECTOR_NONE, info.m_nKind);

    // "." and ".." followed by garbage: still the first sector of a directory.
    std::vector<uint8_t> first = Join({Entry(".          ", 0x10, 12, 0), Entry("..         ", 0x10, 3, 0)});
    // The rest of the sector is filled with '?' bytes, so only the two dot entries mark it as a
    // first sector. The dot entries are not counted in m_nEntryCount, and the highest cluster
    // comes from "." (12), not from ".." (3).
    first.resize(kSector, 0x3F);
    ASSERT_TRUE(info.Classify(first.data(), first.size()));
    EXPECT_EQ(FAT_DIR_SECTOR_FIRST, info.m_nKind);
    EXPECT_EQ(12u, info.m_nDotCluster);
    EXPECT_EQ(3u, info.m_nDotDotCluster);
    EXPECT_EQ(0, info.m_nEntryCount);
    EXPECT_EQ(12u, info.m_nHighestCluster);

    // Two live empty files in a row: empty files own no cluster, so sharing cluster 0 is no
    // sign of stray bytes, and the sector is a part of a directory.
    std::vector<uint8_t> twoEmpty =
        Join({Entry("ONE     TXT", 0x20, 0, 0), Entry("TWO     TXT", 0x20, 0, 0), Entry("THREE   TXT", 0x20, 9, 5)});
    // The three entries are counted, and the two empty files sharing cluster 0 do not count as a
    // shared cluster.
    twoEmpty.resize(kSector, 0);
    ASSERT_TRUE(info.Classify(twoEmpty.data(), twoEmpty.size()));
    EXPECT_EQ(FAT_DIR_SECTOR_PART, info.m_nKind);
    EXPECT_EQ(3, info.m_nEntryCount);
    // ...but two live files of one cluster still reject it.
    std::vector<uint8_t> shared =
        Join({Entry("ONE     TXT", 0x20, 9, 5), Entry("TWO     TXT", 0x20, 9, 5), Entry("THREE   TXT", 0x20, 10, 5)});
    shared.resize(kSector, 0);
    // Two live files on the same cluster cannot both own it, so the sector is refused.
    EXPECT_FALSE(info.Classify(shared.data(), shared.size()));

    // A sector holding one entry: a directory's last part when the entry ends its own long
    // name (the checksum of its 8.3 name in the long-name entries before it); one entry
    // without that, or with another name's checksum, is too little to tell from stray bytes.
    std::vector<uint8_t> named = Entry("LASTNA~1TXT", 0x20, 21, 5);
    // Rotate right by one bit and add each name byte: the checksum that a long-name entry must
    // carry for this 8.3 name.
    uint8_t nChecksum = 0;
    for (size_t i = 0; i < 11; ++i)
        nChecksum = static_cast<uint8_t>(((nChecksum & 1) << 7) + (nChecksum >> 1) + named[i]);
    std::vector<uint8_t> tail = LongEntry(0x01, u"last name.txt");
    tail[13] = nChecksum;
    struct SINGLE {
        std::vector<uint8_t> sector;
        bool bPart;
    } singles[] = {
        {Join({tail, named}), true},
        {named, false},
        {Join({LongEntry(0x01, u"last name.txt"), named}), nChecksum == 0},
    };
    // Each sector is padded with zeros to a full sector before it is classified, so the zeros
    // after the entries read as the directory's end.
    for (SINGLE& single : singles) {
        single.sector.resize(kSector, 0);
        EXPECT_EQ(single.bPart, info.Classify(single.sector.data(), single.sector.size()));
        EXPECT_EQ(single.bPart ? FAT_DIR_SECTOR_PART : FAT_DIR_SECTOR_NONE, info.m_nKind);
    }

    // A file entry of zero length that names a cluster is not a directory entry.
    std::vector<uint8_t> zeroLength =
        Join({Entry("ZERO    TXT", 0x20, 40, 0), Entry("ONE     TXT", 0x20, 41, 5), Entry("TWO     TXT", 0x20, 42, 5)});
    zeroLength.resize(kSector, 0);
    // A zero-length file that names a cluster makes the whole sector unusable, even though the
    // other two entries are plain files.
    EXPECT_FALSE(info.Classify(zeroLength.data(), zeroLength.size()));

    // Entries ended cleanly by zeros: a part of a directory; the long-name entry is not counted.
    std::vector<uint8_t> part = Join({LongEntry(0x41, u"long name"), Entry("LONGNA~1TXT", 0x20, 20, 5),
                                      Entry("\xE5"
                                            "ELETED  TXT",
                                            0x20, 20, 5),
                                      Entry("OTHER   TXT", 0x20, 30, 5)});
    // The count is 3: LONGNA~1, the deleted entry and OTHER; the long-name entry is not counted.
    // Cluster 0 from "." fits a part, which has no dot entry.
    part.resize(kSector, 0);
    ASSERT_TRUE(info.Classify(part.data(), part.size()));
    EXPECT_EQ(FAT_DIR_SECTOR_PART, info.m_nKind);
    EXPECT_EQ(3, info.m_nEntryCount);
    EXPECT_EQ(30u, info.m_nHighestCluster);
    EXPECT_EQ(0u, info.m_nDotCluster);
    // ...but stray bytes after them reject it.
    part[4 * 32] = 'X';
    EXPECT_FALSE(info.Classify(part.data(), part.size()));
    // A length one byte short of a sector is refused whatever the bytes hold.
    EXPECT_FALSE(info.Classify(part.data(), kSector - 1));

    // Real directory sectors: the first of "/Many Files" and one further on.
    CImageDevice device(rvdtest::FixturePath("fat16.img"));
    CFatVolume volume(device, 0);
    std::vector<CFatVolume::FOUND> found;
    volume.Walk(0, "", false, found);
    for (const auto& f : found) {
        if (f.strPath != "/Many Files")
            continue;
        const std::vector<uint8_t> dir = volume.ReadDirectory(f.nCluster, false);
        ASSERT_GE(dir.size(), 4 * kSector);
        // "/Many Files" lies in the root, so its ".." names cluster 0, and its "." names its own
        // first cluster.
        ASSERT_TRUE(info.Classify(dir.data(), kSector));
        EXPECT_EQ(FAT_DIR_SECTOR_FIRST, info.m_nKind);
        EXPECT_EQ(f.nCluster, info.m_nDotCluster);
        EXPECT_EQ(0u, info.m_nDotDotCluster);
        // The third sector (offset 2 × 512) of the same directory holds only plain entries and
        // must be a part with at least two of them.
        ASSERT_TRUE(info.Classify(dir.data() + 2 * kSector, kSector));
        EXPECT_EQ(FAT_DIR_SECTOR_PART, info.m_nKind);
        EXPECT_GE(info.m_nEntryCount, 2);
    }
}

// Both copies are loaded on their own, and every entry they cover must agree.
TEST(FATTable, FixturesHoldTwoSoundIdenticalCopies)
{
    for (const FAT_IMAGE& image : kFatImages) {
        SCOPED_TRACE(image.pszName);
        CImageDevice device(rvdtest::FixturePath(image.pszName));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        std::unique_ptr<IRealFATTable> fat1(
            CreateFATTable(&device, dbr.GetFATType(), dbr.GetFATOffset(), dbr.GetSectorsPerFAT()));
        std::unique_ptr<IRealFATTable> fat2(CreateFATTable(
            &device, dbr.GetFATType(), dbr.GetFATOffset() + dbr.GetSectorsPerFAT(), dbr.GetSectorsPerFAT()));
        ASSERT_NE(nullptr, fat1);
        ASSERT_NE(nullptr, fat2);
        // Clusters are numbered from 2, so entries 0 to nClusters + 1 cover the media entries and
        // every cluster of the data area.
        const uint32_t nClusters =
            (dbr.GetTotalSectors() - static_cast<uint32_t>(dbr.GetDataOffset())) / dbr.GetSectorsPerCluster();
        for (uint32_t c = 0; c < nClusters + 2; ++c)
            ASSERT_EQ(fat1->GetNextCluster(c), fat2->GetNextCluster(c)) << c;
        // Beyond the table every cluster reads as free.
        EXPECT_EQ(0u, fat1->GetNextCluster(dbr.GetSectorsPerFAT() * 512 * 2));
        EXPECT_EQ(0u, fat1->GetNextCluster(0xFFFFFFFF));
    }
}

// FAT1 is used when sound, and FAT2 is then never read; a damaged FAT1 gives way to FAT2 only
// when the caller allows it.
TEST(FATTable, PairFallsBackToFAT2)
{
    for (const FAT_IMAGE& image : kFatImages) {
        SCOPED_TRACE(image.pszName);
        CImageDevice device(rvdtest::FixturePath(image.pszName));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        const uint64_t ullFAT1 = dbr.GetFATOffset();
        const uint32_t nSize = dbr.GetSectorsPerFAT();

        // The counters are reset so that SectorsRead counts only this load. Exactly nSize sectors
        // means FAT1 alone was read.
        device.ResetCounters();
        std::unique_ptr<CDoubleFATTable> sound(
            CreateDoubleFATTable(&device, ullFAT1, dbr.GetFATType(), nSize, true, true));
        ASSERT_NE(nullptr, sound->GetFAT1());
        EXPECT_EQ(nullptr, sound->GetFAT2());
        EXPECT_EQ(nSize, device.SectorsRead());
        const uint32_t nRootNext = sound->GetNextCluster(3);

        // Byte 0 is the low byte of entry 0, the media byte. 0x12 is no media value, so FAT1 fails
        // its start test.
        std::vector<uint8_t> first = device.Sector(ullFAT1);
        first[0] = 0x12;
        device.Patch(ullFAT1, first);
        std::unique_ptr<CDoubleFATTable> fallback(
            CreateDoubleFATTable(&device, ullFAT1, dbr.GetFATType(), nSize, true, true));
        EXPECT_EQ(nullptr, fallback->GetFAT1());
        ASSERT_NE(nullptr, fallback->GetFAT2());
        // FAT2 must give the same next cluster as the sound FAT1 did for cluster 3.
        EXPECT_EQ(nRootNext, fallback->GetNextCluster(3));

        // With the last argument false, FAT2 may not be used. The object is still made, with no
        // copy, and every entry reads as free.
        std::unique_ptr<CDoubleFATTable> none(
            CreateDoubleFATTable(&device, ullFAT1, dbr.GetFATType(), nSize, true, false));
        ASSERT_NE(nullptr, none);
        EXPECT_EQ(nullptr, none->GetFAT1());
        EXPECT_EQ(nullptr, none->GetFAT2());
        EXPECT_EQ(0u, none->GetNextCluster(3));

        // An unreadable FAT1 reads as zeros, never as stale bytes, and fails its media test.
        CImageDevice bad(rvdtest::FixturePath(image.pszName));
        // A second device, so only the unreadable sector differs. The first sector of FAT1, which
        // holds the media byte, is what fails to read.
        bad.MarkBad(ullFAT1);
        EXPECT_EQ(nullptr, CreateFATTable(&bad, dbr.GetFATType(), ullFAT1, nSize));
        // A null table may be passed to DeleteFATTable.
        DeleteFATTable(nullptr);
        // A type value other than the three known ones gives no table.
        EXPECT_EQ(nullptr, CreateFATTable(&bad, 3, ullFAT1, nSize));
    }
}

TEST(FATTable, CrossLinksAndLoopsMakeACopyUnsound)
{
    struct CASE {
        const char* pszImage;
        bool bChecked;
    };
    // For FAT12, bChecked is false: the damaged tables below still load. For FAT16 and FAT32 every
    // damaged table is refused.
    for (const CASE& c : {CASE{"fat12.img", false}, CASE{"fat16.img", true}, CASE{"fat32.img", true}}) {
        SCOPED_TRACE(c.pszImage);
        CImageDevice device(rvdtest::FixturePath(c.pszImage));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        const int nType = dbr.GetFATType();
        const uint64_t ullFAT1 = dbr.GetFATOffset();
        const uint32_t nSize = dbr.GetSectorsPerFAT();
        std::unique_ptr<IRealFATTable> table(CreateFATTable(&device, nType, ullFAT1, nSize));
        ASSERT_NE(nullptr, table);

        // Two chains of the manifest: the big file's and a short one.
        uint32_t nBig = 0, nSmall = 0;
        for (const MANIFEST_ENTRY& e : ReadManifest(rvdtest::FixturePath(std::string(c.pszImage) + ".manifest"))) {
            if (e.strPath == "/Big File.bin")
                nBig = static_cast<uint32_t>(e.ullId);
            if (e.strPath == "/readme.txt")
                nSmall = static_cast<uint32_t>(e.ullId);
        }
        ASSERT_TRUE(IsValidClusterNumber(nBig) && IsValidClusterNumber(nSmall));
        const uint32_t nBigSecond = table->GetNextCluster(nBig);
        ASSERT_TRUE(IsValidClusterNumber(nBigSecond));

        // Sets the FAT entry of cluster n in a patched copy of the sector that holds it.
        auto setEntry = [&](CImageDevice& dev, uint32_t n, uint32_t v) {
            const uint64_t ullByte =
                nType == FAT_TYPE_FAT12 ? uint64_t(n) * 3 / 2 : uint64_t(n) * (nType == FAT_TYPE_FAT16 ? 2 : 4);
            std::vector<uint8_t> s = dev.Sectors(ullFAT1 + ullByte / kSector, 2);
            const size_t o = ullByte % kSector;
            if (nType == FAT_TYPE_FAT12) {
                uint16_t w = GetU16(s, o);
                w = (n & 1) ? static_cast<uint16_t>((w & 0x000F) | (v << 4))
                            : static_cast<uint16_t>((w & 0xF000) | (v & 0x0FFF));
                PutU16(s, o, w);
            } else if (nType == FAT_TYPE_FAT16) {
                PutU16(s, o, static_cast<uint16_t>(v));
            } else {
                PutU32(s, o, v);
            }
            dev.Patch(ullFAT1 + ullByte / kSector, std::vector<uint8_t>(s.begin(), s.begin() + kSector));
            dev.Patch(ullFAT1 + ullByte / kSector + 1, std::vector<uint8_t>(s.begin() + kSector, s.end()));
        };

        CImageDevice crossed(rvdtest::FixturePath(c.pszImage));
        // The small file's chain now joins the big file's at its second cluster, so two chains
        // claim the same clusters.
        setEntry(crossed, nSmall, nBigSecond);
        std::unique_ptr<IRealFATTable> crossedTable(CreateFATTable(&crossed, nType, ullFAT1, nSize));
        EXPECT_EQ(!c.bChecked, crossedTable != nullptr) << "cross-linked";

        CImageDevice looped(rvdtest::FixturePath(c.pszImage));
        // The big file's second cluster points back to its first, so the chain never ends.
        setEntry(looped, nBigSecond, nBig);
        std::unique_ptr<IRealFATTable> loopedTable(CreateFATTable(&looped, nType, ullFAT1, nSize));
        EXPECT_EQ(!c.bChecked, loopedTable != nullptr) << "looped";

        CImageDevice self(rvdtest::FixturePath(c.pszImage));
        setEntry(self, nBigSecond, nBigSecond);
        std::unique_ptr<IRealFATTable> selfTable(CreateFATTable(&self, nType, ullFAT1, nSize));
        EXPECT_EQ(!c.bChecked, selfTable != nullptr) << "self";

        CImageDevice one(rvdtest::FixturePath(c.pszImage));
        // 1 is no cluster number and no mark, so a chain through it is damaged.
        setEntry(one, nSmall, 1);
        std::unique_ptr<IRealFATTable> oneTable(CreateFATTable(&one, nType, ullFAT1, nSize));
        EXPECT_EQ(!c.bChecked, oneTable != nullptr) << "entry 1";

        // Bad-cluster marks pass through unchanged (and pass IsValidClusterNumber).
        CImageDevice badMark(rvdtest::FixturePath(c.pszImage));
        // The bad-cluster mark for each width. It is returned as stored. IsValidClusterNumber
        // accepts the FAT12 and FAT16 marks but not the FAT32 one.
        const uint32_t nBadMark = nType == FAT_TYPE_FAT12 ? 0xFF7 : nType == FAT_TYPE_FAT16 ? 0xFFF7 : 0x0FFFFFF7;
        setEntry(badMark, nSmall, nBadMark);
        std::unique_ptr<IRealFATTable> badTable(CreateFATTable(&badMark, nType, ullFAT1, nSize));
        ASSERT_NE(nullptr, badTable);
        EXPECT_EQ(nBadMark, badTable->GetNextCluster(nSmall));
        EXPECT_EQ(nType != FAT_TYPE_FAT32, IsValidClusterNumber(badTable->GetNextCluster(nSmall)));

        // End marks are normalised for FAT12 and FAT16; FAT32 entries come back as stored.
        CImageDevice ends(rvdtest::FixturePath(c.pszImage));
        // nLast is the all-ones end mark and nFirst the lowest end mark for each width. For FAT32
        // nFirst has a bit set above the 28 that count, to show the bits are kept.
        const uint32_t nLast = nType == FAT_TYPE_FAT12 ? 0xFFF : nType == FAT_TYPE_FAT16 ? 0xFFFF : 0xFFFFFFFF;
        const uint32_t nFirst = nType == FAT_TYPE_FAT12 ? 0xFF8 : nType == FAT_TYPE_FAT16 ? 0xFFF8 : 0x1FFFFFF8;
        setEntry(ends, nSmall, nLast);
        setEntry(ends, nBig, nFirst);
        std::unique_ptr<IRealFATTable> endsTable(CreateFATTable(&ends, nType, ullFAT1, nSize));
        ASSERT_NE(nullptr, endsTable);
        // The all-ones end mark reads as FAT_END_OF_CHAIN_LAST for every width. The lowest FAT12
        // and FAT16 end marks read as FAT_END_OF_CHAIN, while FAT32 gives its raw value, which is
        // still no valid cluster.
        EXPECT_EQ(FAT_END_OF_CHAIN_LAST, endsTable->GetNextCluster(nSmall));
        EXPECT_EQ(nType == FAT_TYPE_FAT32 ? 0x1FFFFFF8u : FAT_END_OF_CHAIN, endsTable->GetNextCluster(nBig));
        EXPECT_FALSE(IsValidClusterNumber(endsTable->GetNextCluster(nBig)));
    }
}

// Entry 0 of a FAT16 or FAT32 copy is the media byte with every higher bit set, entry 1 an end
// mark whose top two bits Windows clears on a volume not cleanly unmounted or after a disk
// error, or those flag bits alone (fusefat writes 0x8000): such copies are read. A byte that is no media value, or an entry 1 that is no end mark,
// still makes the copy unsound.
TEST(FATTable, MediaBytesAndUnmountMarksOfTheFirstEntries)
{
    struct CASE {
        int nType;
        uint32_t nEntry0, nEntry1;
        bool bSound;
    };
    const CASE kCases[] = {
        {FAT_TYPE_FAT16, 0xFFF8, 0xFFFF, true},          {FAT_TYPE_FAT16, 0xFFF0, 0xFFFF, true},
        {FAT_TYPE_FAT16, 0xFFFF, 0xFFF8, true},          {FAT_TYPE_FAT16, 0xFFF8, 0x7FFF, true},
        {FAT_TYPE_FAT16, 0xFFF8, 0xBFFF, true},          {FAT_TYPE_FAT16, 0xFFF8, 0x3FFF, true},
        {FAT_TYPE_FAT16, 0xFFF8, 0x8000, true},          {FAT_TYPE_FAT16, 0xFFF8, 0xC000, true},
        {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x08000000, true},  {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x0C000000, true},
        {FAT_TYPE_FAT16, 0xFFF8, 0x8001, false},         {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x08000005, false},
        {FAT_TYPE_FAT16, 0xFF12, 0xFFFF, false},         {FAT_TYPE_FAT16, 0xFFF4, 0xFFFF, false},
        {FAT_TYPE_FAT16, 0x00F8, 0xFFFF, false},         {FAT_TYPE_FAT16, 0xFFF8, 0x0000, false},
        {FAT_TYPE_FAT16, 0xFFF8, 0x3FF7, false},         {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x0FFFFFFF, true},
        {FAT_TYPE_FAT32, 0x0FFFFFF0, 0x0FFFFFFF, true},  {FAT_TYPE_FAT32, 0xFFFFFFF8, 0xFFFFFFFF, true},
        {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x07FFFFFF, true},  {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x0BFFFFFF, true},
        {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x03FFFFFF, true},  {FAT_TYPE_FAT32, 0x0FFFFF12, 0x0FFFFFFF, false},
        {FAT_TYPE_FAT32, 0x0FFF00F8, 0x0FFFFFFF, false}, {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x00000000, false},
        {FAT_TYPE_FAT32, 0x0FFFFFF8, 0x03FFFFF7, false},
    };
    for (const CASE& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nType << " " << std::hex << c.nEntry0 << " " << c.nEntry1);
        // Entries are 2 bytes wide for FAT16 and 4 for FAT32; the cases hold no FAT12.
        const uint32_t nWidth = c.nType == FAT_TYPE_FAT16 ? 2 : 4;
        // Only sector 0 holds data: entry 0 and entry 1 from the case, then zeros. The verdict
        // therefore depends on those two entries alone.
        CGeneratedDevice device(512, [&](uint64_t ullSector, uint8_t* p) {
            memset(p, 0, kSector);
            if (ullSector == 0)
                for (uint32_t i = 0; i < nWidth; ++i) {
                    p[i] = static_cast<uint8_t>(c.nEntry0 >> (8 * i));
                    p[nWidth + i] = static_cast<uint8_t>(c.nEntry1 >> (8 * i));
                }
        });
        // A table of 256 sectors on a 512-sector device; its sector count is in range for both
        // widths, as SizeLimitsOfEachWidth shows.
        std::unique_ptr<IRealFATTable> table(CreateFATTable(&device, c.nType, 0, 256));
        EXPECT_EQ(c.bSound, table != nullptr);
        // The boot-sector checks and the search ask the same test.
        uint8_t abyFirst[kSector];
        ASSERT_TRUE(device.ReadSectors(abyFirst, 0, 1));
        // IsFATStartSector, given the type, must give the same verdict from the first sector alone
        // as the full table load.
        EXPECT_EQ(c.bSound, IsFATStartSector(abyFirst, kSector, c.nType));
    }
}

TEST(FATTable, SizeLimitsOfEachWidth)
{
    // Tables made of a media pattern followed by free entries.
    auto media = [](uint32_t w0, uint32_t w1) {
        return [w0, w1](uint64_t ullSector, uint8_t* p) {
            memset(p, 0, kSector);
            if (ullSector == 0) {
                for (int i = 0; i < 4; ++i) {
                    p[i] = static_cast<uint8_t>(w0 >> (8 * i));
                    p[4 + i] = static_cast<uint8_t>(w1 >> (8 * i));
                }
            }
        };
    };
    // Each device holds 200000 sectors, more than any case reads, so a refusal comes from the size
    // rule and not from the device.
    CGeneratedDevice fat12(200000, media(0x00FFFFF0, 0));
    CGeneratedDevice fat16(200000, media(0xFFFFFFF8, 0));
    CGeneratedDevice fat32(200000, media(0x0FFFFFF8, 0x0FFFFFFF));
    struct CASE {
        CGeneratedDevice* pDevice;
        int nType;
        uint32_t nSectors;
        bool bLoaded;
    };
    // The limits these cases require: FAT12 needs at least 1 sector; FAT16 from 12 to 256 sectors;
    // FAT32 from 4 to 128000. 0 is refused for every width.
    const CASE kCases[] = {
        {&fat12, FAT_TYPE_FAT12, 0, false},
        {&fat12, FAT_TYPE_FAT12, 1, true},
        {&fat12, FAT_TYPE_FAT12, 12, true},
        {&fat12, FAT_TYPE_FAT12, 13, true},
        {&fat12, FAT_TYPE_FAT12, 200, true},
        {&fat16, FAT_TYPE_FAT16, 11, false},
        {&fat16, FAT_TYPE_FAT16, 12, true},
        {&fat16, FAT_TYPE_FAT16, 256, true},
        {&fat16, FAT_TYPE_FAT16, 257, false},
        // FAT32 goes by the boot sector, not by the count of clusters: mkfs.fat -F 32 -S 2048 on a
        // volume of 254 clusters gives a FAT of one logical sector, four 512-byte units.
        {&fat32, FAT_TYPE_FAT32, 0, false},
        {&fat32, FAT_TYPE_FAT32, 4, true},
        {&fat32, FAT_TYPE_FAT32, 255, true},
        {&fat32, FAT_TYPE_FAT32, 256, true},
        {&fat32, FAT_TYPE_FAT32, 128000, true},
        {&fat32, FAT_TYPE_FAT32, 128001, false},
    };
    for (const CASE& c : kCases) {
        std::unique_ptr<IRealFATTable> table(CreateFATTable(c.pDevice, c.nType, 0, c.nSectors));
        EXPECT_EQ(c.bLoaded, table != nullptr) << c.nType << " " << c.nSectors;
    }
    // A FAT12 longer than 12 sectors is read as far as its entries reach: the last cluster a
    // FAT12 addresses is found, and none of the padding is read.
    {
        // At 1.5 bytes an entry, 12 sectors (6144 bytes) hold the 4096 entries a FAT12 can
        // address. From sector 12 on, every byte is 0x55; if any of it were read, the entries
        // beyond would stop being free.
        CGeneratedDevice padded(200000, [](uint64_t ullSector, uint8_t* p) {
            memset(p, 0, kSector);
            if (ullSector == 0)
                memcpy(p, "\xF0\xFF\xFF", 3);
            // Entry 0xFF6 (even: the lower 12 bits of the word at byte 6129) ends its chain.
            if (ullSector == 11) {
                // 0xFF6 × 3 / 2 = 6129, and 6129 - 11 × 512 = 497. The bytes FF 0F there give the
                // word 0x0FFF, an end mark in the low 12 bits.
                const size_t nOffset = 0xFF6 * 3 / 2 - 11 * kSector;
                p[nOffset] = 0xFF;
                p[nOffset + 1] = 0x0F;
            }
            if (ullSector >= 12)
                memset(p, 0x55, kSector);
        });
        std::unique_ptr<IRealFATTable> table(CreateFATTable(&padded, FAT_TYPE_FAT12, 0, 200));
        ASSERT_NE(nullptr, table);
        EXPECT_TRUE(table->IsValid());
        EXPECT_EQ(static_cast<uint32_t>(FAT_END_OF_CHAIN_LAST), table->GetNextCluster(0xFF6));
        // The entry before it must read free, so the last sector is read at the right place and
        // not shifted by half an entry.
        EXPECT_EQ(0u, table->GetNextCluster(0xFF5));
    }
    // A copy larger than one device read is read in pieces the device accepts.
    const int nReads = fat32.m_nReads;
    std::unique_ptr<IRealFATTable> big(CreateFATTable(&fat32, FAT_TYPE_FAT32, 0, 128000));
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(16, fat32.m_nReads - nReads);
}

// A single chain through every entry of the largest FAT32, stored backwards so that each new
// start meets the chains followed before: the check must stay linear.
TEST(FATTable, LongestChainIsCheckedQuickly)
{
    // The largest FAT32 the size rule accepts: 128000 × 128 = 16,384,000 entries.
    const uint32_t nSectors = 128000;
    const uint32_t nEntries = nSectors * 128;
    CGeneratedDevice device(nSectors, [](uint64_t ullSector, uint8_t* p) {
        for (uint32_t i = 0; i < 128; ++i) {
            const uint32_t n = static_cast<uint32_t>(ullSector * 128 + i);
            // Each entry n points to n - 1, so the chain from the top entry runs down through
            // every cluster. Entries 1 and 2 hold end marks and entry 0 the media value.
            uint32_t v = n - 1;
            if (n == 0)
                v = 0x0FFFFFF8;
            else if (n <= 2)
                v = 0x0FFFFFFF;
            for (int b = 0; b < 4; ++b)
                p[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    });
    // Each start cluster meets the chains followed before it. If every chain were walked anew, the
    // work would grow with the square of 16 million entries, far past the time allowed.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<IRealFATTable> table(CreateFATTable(&device, FAT_TYPE_FAT32, 0, nSectors));
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(nullptr, table);
    EXPECT_LT(dSeconds, 20.0);
    // The top entry points to the one below it, which shows the whole table was loaded.
    EXPECT_EQ(nEntries - 2, table->GetNextCluster(nEntries - 1));
}

TEST(FATVolumeLabelReader, DamagedRootsEndWithoutALabel)
{
    char szLabel[FAT_VOLUME_LABEL_BUFFER];

    // A FAT16 root area of fewer than 16 entries has no whole sector: nothing to scan.
    {
        CImageDevice device(rvdtest::FixturePath("fat16.img"));
        std::vector<uint8_t> sector = device.Sector(0);
        // Zero root entries leave the FAT16 boot sector valid, but its root area has no sector.
        // The reader must fail without any read, and must leave the buffer as it was ('x').
        PutU16(sector, 17, 0);
        const CFATDBR dbr(sector.data(), sector.size());
        ASSERT_TRUE(dbr.IsValid());
        CFATVolumeLabelReader reader(&device);
        device.ResetCounters();
        memset(szLabel, 'x', sizeof(szLabel));
        EXPECT_FALSE(reader.ReadVolumeLabel(0, &dbr, szLabel));
        EXPECT_EQ('x', szLabel[0]);
        EXPECT_EQ(0, device.Reads());
    }
    // An unreadable root area.
    {
        CImageDevice device(rvdtest::FixturePath("fat16.img"));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        // Only the first root sector is marked bad. The read fails, and no byte of the buffer is
        // written.
        device.MarkBad(dbr.GetRootDirOffset());
        CFATVolumeLabelReader reader(&device);
        memset(szLabel, 'x', sizeof(szLabel));
        EXPECT_FALSE(reader.ReadVolumeLabel(0, &dbr, szLabel));
        EXPECT_EQ('x', szLabel[0]);
    }
    // A FAT32 root whose chain loops back to itself and holds no label ends.
    {
        CImageDevice device(rvdtest::FixturePath("fat32.img"));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        uint64_t ullRoot = 0;
        ASSERT_TRUE(dbr.ClusterToSector(0, dbr.GetRootCluster(), &ullRoot));
        // The root's first sector holds a file entry and no label, and the root cluster's FAT
        // entry points to itself. A reader that followed the chain without a limit would never
        // end. The FAT entry is at byte root × 4 of FAT1's first sector.
        device.Patch(ullRoot, Entry("FILE    TXT", 0x20, 9, 10));
        std::vector<uint8_t> fat = device.Sector(dbr.GetFATOffset());
        PutU32(fat, dbr.GetRootCluster() * 4, dbr.GetRootCluster());
        device.Patch(dbr.GetFATOffset(), fat);
        CFATVolumeLabelReader reader(&device);
        EXPECT_FALSE(reader.ReadVolumeLabel(0, &dbr, szLabel));
    }
    // A FAT32 root chain that leaves the FAT ends too.
    {
        CImageDevice device(rvdtest::FixturePath("fat32.img"));
        const std::vector<uint8_t> sector = device.Sector(0);
        const CFATDBR dbr(sector.data(), sector.size());
        uint64_t ullRoot = 0;
        ASSERT_TRUE(dbr.ClusterToSector(0, dbr.GetRootCluster(), &ullRoot));
        device.Patch(ullRoot, Entry("FILE    TXT", 0x20, 9, 10));
        std::vector<uint8_t> fat = device.Sector(dbr.GetFATOffset());
        // The root cluster's next entry now names a cluster far past the end of this FAT; the
        // reader must stop instead of reading beyond it.
        PutU32(fat, dbr.GetRootCluster() * 4, 0x0FFFFF00);
        device.Patch(dbr.GetFATOffset(), fat);
        CFATVolumeLabelReader reader(&device);
        EXPECT_FALSE(reader.ReadVolumeLabel(0, &dbr, szLabel));
    }
    CImageDevice device(rvdtest::FixturePath("fat16.img"));
    CFATVolumeLabelReader reader(&device);
    // No boot sector to read with, then no device to read from: both calls fail without reading.
    EXPECT_FALSE(reader.ReadVolumeLabel(0, nullptr, szLabel));
    CFATVolumeLabelReader noDevice(nullptr);
    const std::vector<uint8_t> sector = device.Sector(0);
    const CFATDBR dbr(sector.data(), sector.size());
    EXPECT_FALSE(noDevice.ReadVolumeLabel(0, &dbr, szLabel));
}
