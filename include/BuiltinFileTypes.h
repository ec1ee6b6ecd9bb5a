// The built-in file types, one row each: the one list from which the type numbers
// (FILE_TYPE_* in carving/FileTypeId.h), the carving's extension and description tables, the
// scan's own extension table (scan/FileExtensionTypeMap.cpp), the settings' default type list
// (common/GlobalAdvanceSettingData.cpp) and the analysers each selected type brings into the
// carving (carving/RawFileAnalyserList.cpp) are all made.
//
// ROW(number, EXT, "description", analyser, then-analyser)
//   number       the type number; row i has number i (checked below). Numbers are part of stored
//                results and of the readers' extension maps: never renumber, only append.
//   EXT          the extension, upper case, at most 5 characters, no dot; FILE_TYPE_<EXT> is its
//                name and "<EXT>" its text
//   description  the English description, letter for letter the name of the type's folder in
//                the tree of carved files
//   analyser     the analyser class whose factory (New<class>) a selected type adds to the
//                carving, then-analyser a second one added after it; None adds nothing
//
// A new format: its analyser class (carving/formats/, listed in RawFileAnalyserFactories.h) and
// one row appended here; resources/TypeInfo.xml lists its extension for the scan wizards.
#pragma once

#include <cstdint>

// Each consumer defines a five-parameter ROW, expands this list and undefines ROW again. One row
// therefore yields one item in every table built from it, in row order. Several rows share an
// analyser, so one analyser class can serve many types. DLL and EXE name None twice: selecting
// them adds no analyser to the carving. A then-analyser other than None is added after the first
// analyser, as with DOC, HTM, SHW, WPD and WPG.
#define RVD_BUILTIN_FILE_TYPES(ROW)                                                                                    \
    ROW(1, 3DS, "3DS file", File3DSAnalyser, None)                                                                     \
    ROW(2, 3GP, "3GP Multimedia file", File3GPAnalyser, None)                                                          \
    ROW(3, ADP, "Access Project file", FileOLEAnalyser, None)                                                          \
    ROW(4, ANI, "ANI file", FileRIFFAnalyser, None)                                                                    \
    ROW(5, AI, "Adobe Illustrator file", FilePDFAnalyser, None)                                                        \
    ROW(6, ASF, "Audio Streaming Format file", FileASFAnalyser, None)                                                  \
    ROW(7, AU, "AU file", FileAUAnalyser, None)                                                                        \
    ROW(8, AVI, "Audio Video Interleave file", FileRIFFAnalyser, None)                                                 \
    ROW(9, BMP, "Bitmap file", FileBMPAnalyser, None)                                                                  \
    ROW(10, CAB, "Cabinet file", FileCABAnalyser, None)                                                                \
    ROW(11, CDR, "COREL Darw file", FileRIFFAnalyser, None)                                                            \
    ROW(12, CHM, "CHM file", FileCHMAnalyser, None)                                                                    \
    ROW(13, CLK, "Corel Draw Corel RAVE Image file", FileRIFFAnalyser, None)                                           \
    ROW(14, CMX, "Corel Draw Vector Image file", FileRIFFAnalyser, None)                                               \
    ROW(15, CPT, "Corel Photo Paint Image file", FileCPTAnalyser, None)                                                \
    ROW(16, CRW, "Canon Raw graphics file", FileCRWAnalyser, None)                                                     \
    ROW(17, CSL, "CSL file", FileRIFFAnalyser, None)                                                                   \
    ROW(18, CUR, "Cursor file", FileICOAnalyser, None)                                                                 \
    ROW(19, DBX, "Outlook Express Email file", FileDBXAnalyser, None)                                                  \
    ROW(20, DLL, "DLL file", None, None)                                                                               \
    ROW(21, DOC, "Microsoft Word Document", FileOLEAnalyser, FileLowDocAnalyser)                                       \
    ROW(22, DWG, "AutoCAD Drawing file", FileDWGAnalyser, None)                                                        \
    ROW(23, DXF, "AutoCad DX File", FileDXFAnalyser, None)                                                             \
    ROW(24, EMF, "Enhanced Metafile", FileEMFAnalyser, None)                                                           \
    ROW(25, EPS, "Encapsulated Postscript file", FileEPSAnalyser, None)                                                \
    ROW(26, EXE, "EXE file", None, None)                                                                               \
    ROW(27, FH11, "Freehand 10 file", FileFH11Analyser, None)                                                          \
    ROW(28, GIF, "GIF graphics file", FileGIFAnalyser, None)                                                           \
    ROW(29, GZ, "GZIP compression file", FileGZAnalyser, None)                                                         \
    ROW(30, HLP, "Help file", FileHLPAnalyser, None)                                                                   \
    ROW(31, HTM, "HTML Documents file", FileHTMAnalyser, FileUnicodeHTMAnalyser)                                       \
    ROW(32, ICO, "Icon file", FileICOAnalyser, None)                                                                   \
    ROW(33, JPG, "JPEG Graphics file", FileJPGAnalyser, None)                                                          \
    ROW(34, LZH, "LZH compression file", FileLZHAnalyser, None)                                                        \
    ROW(35, MAX, "3d Studio Max file", FileOLEAnalyser, None)                                                          \
    ROW(36, MID, "Musical Instrument Digital Interface file", FileMIDAnalyser, None)                                   \
    ROW(37, MDB, "Access Database file", FileMDBAnalyser, None)                                                        \
    ROW(38, MNY, "Microsoft Money file", FileMNYAnalyser, None)                                                        \
    ROW(39, MOF, "MOF file", FileOLEAnalyser, None)                                                                    \
    ROW(40, MOV, "MOV Multimedia file", FileMOVAnalyser, None)                                                         \
    ROW(41, MP3, "MP3 Music file", FileMP3Analyser, None)                                                              \
    ROW(42, MP4, "MP4 Multimedia file", FileMP4Analyser, None)                                                         \
    ROW(43, MPP, "Microsoft Project file", FileOLEAnalyser, None)                                                      \
    ROW(44, OLE, "Compound file", FileOLEAnalyser, None)                                                               \
    ROW(45, ONE, "Microsoft OneNote file", FileONEAnalyser, None)                                                      \
    ROW(46, PDF, "Adobe Portable Document", FilePDFAnalyser, None)                                                     \
    ROW(47, PNG, "Portable Network Graphic file", FilePNGAnalyser, None)                                               \
    ROW(48, PPT, "Microsoft PowerPoint Presentation file", FileOLEAnalyser, None)                                      \
    ROW(49, PUB, "Microsoft Publisher Document", FileOLEAnalyser, None)                                                \
    ROW(50, PSD, "Adobe Photoshop file", FilePSDAnalyser, None)                                                        \
    ROW(51, PSP, "Paint Shop Pro file", FilePSPAnalyser, None)                                                         \
    ROW(52, PST, "Outlook Email file", FilePSTAnalyser, None)                                                          \
    ROW(53, QPW, "QuattroPro 7 File", FileOLEAnalyser, None)                                                           \
    ROW(54, RAR, "RAR compression file", FileRARAnalyser, None)                                                        \
    ROW(55, RIFF, "RIFF Multimedia file", FileRIFFAnalyser, None)                                                      \
    ROW(56, RTF, "Rich Text Document", FileRTFAnalyser, None)                                                          \
    ROW(57, SHW, "Corel Presentation File", FileOLEAnalyser, FileWPDAnalyser)                                          \
    ROW(58, SWF, "ShockWave Flash file", FileSWFAnalyser, None)                                                        \
    ROW(59, TAR, "TAR archive file", FileTARAnalyser, None)                                                            \
    ROW(60, TIF, "Tagged Image File", FileTIFAnalyser, None)                                                           \
    ROW(61, TTF, "True Type Font file", FileTTFAnalyser, None)                                                         \
    ROW(62, VSD, "Microsoft Visio Drawing", FileOLEAnalyser, None)                                                     \
    ROW(63, WAV, "WAVE Multimedia file", FileRIFFAnalyser, None)                                                       \
    ROW(64, WPD, "WordPerfect file", FileOLEAnalyser, FileWPDAnalyser)                                                 \
    ROW(65, WPG, "WordPerfect Documents and Graphics v8", FileOLEAnalyser, FileWPDAnalyser)                            \
    ROW(66, WMF, "WMF Multimedia file", FileWMFAnalyser, None)                                                         \
    ROW(67, XLS, "Microsoft Excel XML Documents", FileOLEAnalyser, None)                                               \
    ROW(68, ZIP, "Zip compression file", FileZIPAnalyser, None)                                                        \
    ROW(69, DOCX, "Microsoft DOCX file", FileZIPAnalyser, None)                                                        \
    ROW(70, XLSX, "Microsoft XLSX file", FileZIPAnalyser, None)                                                        \
    ROW(71, PPTX, "Microsoft PPTX file", FileZIPAnalyser, None)                                                        \
    ROW(72, ACCDB, "Microsoft ACCDB file", FileMDBAnalyser, None)

// The first and the last built-in type number (the last counted from the list); 0 is no type.
#define RVD_BUILTIN_FILE_TYPE_ONE(number, EXT, description, analyser, thenAnalyser) +1
// Anonymous enum with int32_t as its underlying type, so both bounds are plain 32-bit constants
// usable in constant expressions such as the check below.
enum : int32_t {
    // Starts at 1 because 0 means no type. That is also why kNumbers below holds a 0 before the
    // rows.
    FILE_TYPE_BUILTIN_FIRST = 1,
    // Each row expands to "+1", so the value is 0 followed by one "+1" per row. With rows 1 to 72
    // this is 72, and appending a row raises it by one with no further edit.
    FILE_TYPE_BUILTIN_LAST = 0 RVD_BUILTIN_FILE_TYPES(RVD_BUILTIN_FILE_TYPE_ONE),
};
#undef RVD_BUILTIN_FILE_TYPE_ONE

namespace rvd_builtin_file_types {

// Expands a row to its number and a comma. The comma after the last row is the trailing comma a
// braced initializer allows.
#define RVD_BUILTIN_FILE_TYPE_NUMBER(number, EXT, description, analyser, thenAnalyser) number,
// The leading 0 puts each row's number at the index equal to that number. The array has
// FILE_TYPE_BUILTIN_LAST + 1 elements, 73 for the current list.
constexpr int32_t kNumbers[] = {0, RVD_BUILTIN_FILE_TYPES(RVD_BUILTIN_FILE_TYPE_NUMBER)};
#undef RVD_BUILTIN_FILE_TYPE_NUMBER

// Evaluated by the compiler for the assertion below, so a wrong table fails the build rather than
// a run.
constexpr bool EachRowHasItsOwnNumber()
{
    // The bound is inclusive: index FILE_TYPE_BUILTIN_LAST is the array's last element, because
    // the array is one longer than the row count.
    for (int32_t i = 0; i <= FILE_TYPE_BUILTIN_LAST; ++i) {
        // A gap, a duplicate or a swap shows up here. If row 40 were dropped, the count would fall
        // to 71 and kNumbers[40] would hold 41. If row 5 were numbered 6, kNumbers[5] would hold
        // 6. Index 0 always passes, since it holds the 0 written in front of the rows.
        if (kNumbers[i] != i)
            return false;
    }
    // Reached only when every index from 0 to the last row holds its own number, so the numbers
    // run 1, 2, 3 and so on without a break.
    return true;
}

// Stops compilation in every file that includes this header when the numbering check fails, before
// any table built from the rows can disagree with another.
static_assert(EachRowHasItsOwnNumber(), "row i of the built-in file types must have number i");

} // namespace rvd_builtin_file_types
