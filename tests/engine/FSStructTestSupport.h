// Helpers for the FAT and NTFS structure tests: a device over a fixture image that can be
// damaged sector by sector without touching the image, the fixture manifests, SHA-256 of
// recovered bytes, and the answers of the reference tools (blkid, fsck.fat, ntfsinfo).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "IStorageDevice.h"
#include "TestSupport.h"

namespace fstest {

const uint64_t kSector = 512;

// Reads an image file; sectors given by Patch read as the patched bytes, sectors marked bad
// fail (zero-filled), and reads past the end fail. Every read and every sector read is counted.
class CImageDevice : public IStorageDevice {
public:
    explicit CImageDevice(const std::string& strPath) : m_fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0) << strPath;
        if (m_fd >= 0)
            m_ullSectors = static_cast<uint64_t>(lseek(m_fd, 0, SEEK_END)) / kSector;
    }
    ~CImageDevice() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override
    {
        ++m_nReads;
        uint8_t* p = static_cast<uint8_t*>(pBuffer);
        memset(p, 0, ullCount * kSector);
        if (m_fd < 0 || ullStart >= m_ullSectors || ullCount > m_ullSectors - ullStart)
            return 0;
        for (uint64_t i = 0; i < ullCount; ++i) {
            if (m_Bad.count(ullStart + i)) {
                memset(p, 0, ullCount * kSector);
                return 0;
            }
        }
        m_ullSectorsRead += ullCount;
        if (pread(m_fd, p, ullCount * kSector, static_cast<off_t>(ullStart * kSector)) !=
            static_cast<ssize_t>(ullCount * kSector))
            return 0;
        for (const auto& patch : m_Patches)
            if (patch.first >= ullStart && patch.first < ullStart + ullCount)
                memcpy(p + (patch.first - ullStart) * kSector, patch.second.data(), kSector);
        return 1;
    }
    uint64_t GetTotalSectors() override { return m_ullSectors; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

    // The sector's current bytes (patched or read), to be changed and given back with Patch.
    std::vector<uint8_t> Sector(uint64_t ullSector)
    {
        std::vector<uint8_t> v(kSector);
        const int nReads = m_nReads;
        ReadSectors(v.data(), ullSector, 1);
        m_nReads = nReads;
        return v;
    }
    std::vector<uint8_t> Sectors(uint64_t ullStart, uint64_t ullCount)
    {
        std::vector<uint8_t> v(ullCount * kSector);
        const int nReads = m_nReads;
        ReadSectors(v.data(), ullStart, ullCount);
        m_nReads = nReads;
        return v;
    }
    void Patch(uint64_t ullSector, const std::vector<uint8_t>& vecBytes)
    {
        std::vector<uint8_t> v(vecBytes);
        v.resize(kSector, 0);
        m_Patches[ullSector] = v;
    }
    void MarkBad(uint64_t ullSector) { m_Bad.insert(ullSector); }
    int Reads() const { return m_nReads; }
    void ResetCounters()
    {
        m_nReads = 0;
        m_ullSectorsRead = 0;
    }
    uint64_t SectorsRead() const { return m_ullSectorsRead; }

private:
    int m_fd;
    uint64_t m_ullSectors = 0;
    std::map<uint64_t, std::vector<uint8_t>> m_Patches;
    std::set<uint64_t> m_Bad;
    int m_nReads = 0;
    uint64_t m_ullSectorsRead = 0;
};

// One line of a fixture manifest (see tests/fixtures/fixtures.py).
struct MANIFEST_ENTRY {
    bool bLive;
    bool bDirectory;
    uint64_t ullSize;
    std::string strSha256;
    bool bRecoverable;
    bool bFragmented;
    uint64_t ullId;
    std::string strPath;
};

inline std::vector<MANIFEST_ENTRY> ReadManifest(const std::string& strPath)
{
    std::vector<MANIFEST_ENTRY> vec;
    const std::vector<uint8_t> bytes = rvdtest::ReadFileBytes(strPath);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t nPos = 0;
        for (int i = 0; i < 8; ++i) {
            const size_t nTab = strLine.find('\t', nPos);
            fields.push_back(strLine.substr(nPos, nTab - nPos));
            nPos = nTab + 1;
        }
        fields.push_back(strLine.substr(nPos));
        MANIFEST_ENTRY e;
        e.bLive = fields[0] == "live";
        e.bDirectory = fields[1] == "dir";
        e.ullSize = fields[2] == "-" ? 0 : std::stoull(fields[2]);
        e.strSha256 = fields[3];
        e.bRecoverable = fields[4] == "yes";
        e.bFragmented = fields[5] == "yes";
        e.ullId = std::stoull(fields[7]);
        e.strPath = fields[8];
        vec.push_back(e);
    }
    return vec;
}

inline std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

// SHA-256 in lower-case hex.
using rvdtest::Sha256Hex;

// What a shell command wrote on stdout.
inline std::string Capture(const std::string& strCommand)
{
    std::string strOut;
    FILE* pPipe = popen((strCommand + " 2>/dev/null").c_str(), "r");
    if (pPipe == nullptr)
        return strOut;
    char aBuffer[4096];
    size_t n = 0;
    while ((n = fread(aBuffer, 1, sizeof(aBuffer), pPipe)) > 0)
        strOut.append(aBuffer, n);
    pclose(pPipe);
    return strOut;
}

// The text after strKey on the first line of strText that contains it, up to the line's end.
inline std::string After(const std::string& strText, const std::string& strKey)
{
    const size_t nPos = strText.find(strKey);
    if (nPos == std::string::npos)
        return std::string();
    const size_t nStart = nPos + strKey.size();
    return strText.substr(nStart, strText.find('\n', nStart) - nStart);
}

// One value of blkid's probe for the file system at a byte offset of an image.
inline std::string Blkid(const std::string& strImage, uint64_t ullOffset, const std::string& strKey)
{
    std::string strValue =
        Capture("blkid -p -o value -s " + strKey + " -O " + std::to_string(ullOffset) + " '" + strImage + "'");
    while (!strValue.empty() && strValue.back() == '\n')
        strValue.pop_back();
    return strValue;
}

// A fresh image file made by a shell command (mkfs.fat, mkntfs) in a scratch folder.
inline std::string MakeImage(const rvdtest::CTempDir& dir, const std::string& strName, uint64_t ullBytes,
                             const std::string& strCommand)
{
    const std::string strPath = dir.File(strName);
    const int fd = open(strPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(ullBytes)));
    close(fd);
    EXPECT_EQ(0, system((strCommand + " '" + strPath + "' >/dev/null 2>&1").c_str())) << strCommand;
    return strPath;
}

inline void PutU16(std::vector<uint8_t>& v, size_t nOffset, uint16_t w)
{
    v[nOffset] = static_cast<uint8_t>(w);
    v[nOffset + 1] = static_cast<uint8_t>(w >> 8);
}

inline void PutU32(std::vector<uint8_t>& v, size_t nOffset, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        v[nOffset + i] = static_cast<uint8_t>(n >> (8 * i));
}

inline uint16_t GetU16(const std::vector<uint8_t>& v, size_t nOffset)
{
    return static_cast<uint16_t>(v[nOffset] | (v[nOffset + 1] << 8));
}

inline uint32_t GetU32(const std::vector<uint8_t>& v, size_t nOffset)
{
    return uint32_t(v[nOffset]) | (uint32_t(v[nOffset + 1]) << 8) | (uint32_t(v[nOffset + 2]) << 16) |
           (uint32_t(v[nOffset + 3]) << 24);
}

} // namespace fstest
