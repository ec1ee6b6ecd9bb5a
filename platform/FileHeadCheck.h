// Whether the first bytes of a file found by its name (a file system's entry, not carved) say it
// is not what its name says: a deleted file whose first clusters now hold another file's bytes
// (a deleted MP4 whose head is another photo's JPEG tail) reads as a file of the wrong format.
// No structure of the volume tells; the bytes do, for the formats whose start is certain.
//
// Only formats whose every file starts with a fixed signature are judged (JPEG, PNG, GIF, BMP,
// TIFF, Photoshop, the ZIP family and the office packages, PDF, the ISO media boxes of MP4 and
// QuickTime, RIFF, GZIP, RAR, Flash); any other name, and a file too short to hold its
// signature, is never warned of. The copy-out and the preview judge the bytes they read anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rvd {

// Bytes of a file's head that the check reads at most: a PDF's signature may stand anywhere in
// its first KiB.
const size_t FILE_HEAD_CHECK_BYTES = 1024;

// Checks the first nHead bytes of pHead (the file's first min(size, FILE_HEAD_CHECK_BYTES)
// bytes) of a file of ullFileSize bytes named pszName (UTF-8; only its extension counts). True
// when they contradict the name's format; *pstrWhy (may be null) then says how, as a sentence
// without its subject: "its first bytes are not a JPEG image's start (they are a PNG image's)".
bool FileHeadContradictsName(const char* pszName, const uint8_t* pHead, size_t nHead, uint64_t ullFileSize,
                             std::string* pstrWhy);

// Whether the name's format (by its extension) has a start that begins every file of it and
// stands inside one only by chance (JPEG, PNG, GIF, TIFF, Photoshop, PDF, MP4, AVI, WAVE, RAR,
// Flash): where such a start meets a deleted file's guessed clusters, another file begins there.
bool NameHasCertainStart(const char* pszName);
// Whether the nBytes at pBytes begin a file of the name's format, by that certain start.
bool IsStartOfNamedFormat(const char* pszName, const uint8_t* pBytes, size_t nBytes);
// How many bytes from a file's start may hold a preview of its own format that begins with the
// same start (a JPEG's APPn segments, which hold its EXIF thumbnail), from its first nHead bytes
// at pHead (as far as the head shows them); 0 for other formats.
uint64_t OwnPreviewBytes(const char* pszName, const uint8_t* pHead, size_t nHead);

} // namespace rvd
