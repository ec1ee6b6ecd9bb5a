/*
 * Wraps libarchive's reader behind a small handle, so the archive listing can walk a RAR file
 * entry by entry without extracting anything. RarOpenArchive checks the signature itself and
 * returns null only when it is missing. Otherwise it returns a handle whose inner archive may be
 * null, and every later call treats a null archive as an empty listing. Callers alternate
 * RarReadHeader and RarProcessFile until RarReadHeader returns 1, then pass the handle to
 * RarCloseArchive, where it is freed.
 */
#include "RarArchive.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <ctime>

struct RarArchiveHandle {
    struct archive* pArchive = nullptr;
};

namespace {
// RAR 1.5-4 ("Rar!\x1A\x07\x00") and RAR5 ("Rar!\x1A\x07\x01\x00") share these first six bytes.
const char kRarSignature[] = "Rar!\x1A\x07";

bool HasRarSignature(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than six bytes, an empty one included, fails the size check before any
    // comparison.
    char head[6] = {0};
    return file.read(head, 6) == 6 && std::memcmp(head, kRarSignature, 6) == 0;
}
} // namespace

uint32_t RarDosTimeFromUnix(int64_t llSeconds)
{
    const time_t t = static_cast<time_t>(llSeconds);
    struct tm tmLocal;
    if (localtime_r(&t, &tmLocal) == nullptr)
        return 0;
    const int nYear = tmLocal.tm_year + 1900;
    // The year is stored as an offset from 1980 in 7 bits, so 1980 + 127 = 2107 is the last year
    // that fits. Seconds are kept in two-second units, so 59 seconds is stored as 29.
    if (nYear < 1980 || nYear > 2107)
        return 0;
    return (static_cast<uint32_t>(nYear - 1980) << 25) | (static_cast<uint32_t>(tmLocal.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tmLocal.tm_mday) << 16) | (static_cast<uint32_t>(tmLocal.tm_hour) << 11) |
           (static_cast<uint32_t>(tmLocal.tm_min) << 5) | static_cast<uint32_t>(tmLocal.tm_sec / 2);
}

RarArchiveHandle* RarOpenArchive(const QString& strPath)
{
    if (!HasRarSignature(strPath))
        return nullptr;
    // A file with the signature is a RAR archive even when nothing after it can be read: its
    // listing is then empty rather than tried again as another format.
    RarArchiveHandle* pHandle = new RarArchiveHandle;
    struct archive* pArchive = archive_read_new();
    if (pArchive == nullptr)
        return pHandle;
    archive_read_support_format_rar(pArchive);
    archive_read_support_format_rar5(pArchive);
    const QByteArray narrow = QFile::encodeName(strPath);
    // Reads in blocks of 1 << 16 = 65536 bytes. A failed open frees the reader and leaves the
    // handle empty.
    if (archive_read_open_filename(pArchive, narrow.constData(), 1 << 16) != ARCHIVE_OK) {
        archive_read_free(pArchive);
        return pHandle;
    }
    pHandle->pArchive = pArchive;
    return pHandle;
}

int RarReadHeader(RarArchiveHandle* pHandle, RarHeader& header)
{
    if (pHandle == nullptr || pHandle->pArchive == nullptr)
        return 1;
    struct archive_entry* pEntry = nullptr;
    const int nResult = archive_read_next_header(pHandle->pArchive, &pEntry);
    // A warning from libarchive still yields the entry. Any other result, or a missing entry, ends
    // the listing.
    if ((nResult != ARCHIVE_OK && nResult != ARCHIVE_WARN) || pEntry == nullptr)
        return 1;
    // The header is reset first, so no field of the previous entry survives. The name comes from
    // the wide form, then from UTF-8, then from the local 8-bit encoding.
    header = RarHeader();
    const wchar_t* pszWide = archive_entry_pathname_w(pEntry);
    if (pszWide != nullptr) {
        header.strFileName = QString::fromWCharArray(pszWide);
    } else if (const char* pszUtf8 = archive_entry_pathname_utf8(pEntry)) {
        header.strFileName = QString::fromUtf8(pszUtf8);
    } else if (const char* pszName = archive_entry_pathname(pEntry)) {
        header.strFileName = QString::fromLocal8Bit(pszName);
    }
    const int64_t llSize = archive_entry_size_is_set(pEntry) ? archive_entry_size(pEntry) : 0;
    // An unset or negative size counts as 0. A size of 5 GiB (0x140000000) splits into a low word
    // of 0x40000000 and a high word of 1.
    const uint64_t qwSize = llSize > 0 ? static_cast<uint64_t>(llSize) : 0;
    header.dwUnpSize = static_cast<uint32_t>(qwSize);
    header.dwUnpSizeHigh = static_cast<uint32_t>(qwSize >> 32);
    header.dwFileTime = archive_entry_mtime_is_set(pEntry) ? RarDosTimeFromUnix(archive_entry_mtime(pEntry)) : 0;
    return 0;
}

int RarProcessFile(RarArchiveHandle* pHandle)
{
    if (pHandle == nullptr || pHandle->pArchive == nullptr)
        return 1;
    // Only skips the current entry's data, so the next RarReadHeader finds the entry after it.
    return archive_read_data_skip(pHandle->pArchive) == ARCHIVE_OK ? 0 : 1;
}

void RarCloseArchive(RarArchiveHandle* pHandle)
{
    if (pHandle == nullptr)
        return;
    // The inner archive may be null for a file that had the signature but could not be opened; the
    // handle itself is freed either way.
    if (pHandle->pArchive != nullptr)
        archive_read_free(pHandle->pArchive);
    delete pHandle;
}
