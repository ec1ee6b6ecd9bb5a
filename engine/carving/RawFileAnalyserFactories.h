// One factory per analyser class. Each family file (ImageAnalysers.cpp, ...) defines the factories
// of its own classes. A factory may answer null (a class not built in this configuration); the
// registry skips a null factory, so a type whose analyser is missing simply carves nothing.
#pragma once

// Only declared, because this header names nothing but pointers to the interface. The registry,
// which calls the factories and later deletes what they return, needs the full class from
// RawFileAnalyser.h.
class IRawFileAnalyser;

// A factory takes nothing and returns a new analyser, or null. AppendNew in the registry pushes a
// non-null result into a CRawFileAnalyserList, whose DeleteAll and destructor delete it.
// s_AllAnalysers holds one such pointer per listed class, and each row of s_TypeRows holds two,
// where a row's "None" becomes the null pointer NewNone. So every factory must be named New
// followed by its class name exactly.
typedef IRawFileAnalyser* (*PFN_NEW_RAW_FILE_ANALYSER)();

// Every analyser class once, in the order of the full list (GetRawFileAnalyserList): the
// compound-document test of FileLowDocAnalyser stands before FileOLEAnalyser so that it wins Word
// files it recognises. A new class is added here and in its family file (with its factory); the
// types it carves name it in include/BuiltinFileTypes.h.
#define RVD_RAW_FILE_ANALYSERS(ANALYSER)                                                                               \
    ANALYSER(File3DSAnalyser)                                                                                          \
    ANALYSER(File3GPAnalyser)                                                                                          \
    ANALYSER(FileASFAnalyser)                                                                                          \
    ANALYSER(FileAUAnalyser)                                                                                           \
    ANALYSER(FileBMPAnalyser)                                                                                          \
    ANALYSER(FileCABAnalyser)                                                                                          \
    ANALYSER(FileCHMAnalyser)                                                                                          \
    ANALYSER(FileCPTAnalyser)                                                                                          \
    ANALYSER(FileCRWAnalyser)                                                                                          \
    ANALYSER(FileDBXAnalyser)                                                                                          \
    ANALYSER(FileDWGAnalyser)                                                                                          \
    ANALYSER(FileDXFAnalyser)                                                                                          \
    ANALYSER(FileEMFAnalyser)                                                                                          \
    ANALYSER(FileEPSAnalyser)                                                                                          \
    ANALYSER(FileFH11Analyser)                                                                                         \
    ANALYSER(FileGIFAnalyser)                                                                                          \
    ANALYSER(FileGZAnalyser)                                                                                           \
    ANALYSER(FileHLPAnalyser)                                                                                          \
    ANALYSER(FileHTMAnalyser)                                                                                          \
    ANALYSER(FileICOAnalyser)                                                                                          \
    ANALYSER(FileJPGAnalyser)                                                                                          \
    ANALYSER(FileLowDocAnalyser)                                                                                       \
    ANALYSER(FileLZHAnalyser)                                                                                          \
    ANALYSER(FileMDBAnalyser)                                                                                          \
    ANALYSER(FileMIDAnalyser)                                                                                          \
    ANALYSER(FileMNYAnalyser)                                                                                          \
    ANALYSER(FileMOVAnalyser)                                                                                          \
    ANALYSER(FileMP3Analyser)                                                                                          \
    ANALYSER(FileMP4Analyser)                                                                                          \
    ANALYSER(FileOLEAnalyser)                                                                                          \
    ANALYSER(FileONEAnalyser)                                                                                          \
    ANALYSER(FilePDFAnalyser)                                                                                          \
    ANALYSER(FilePNGAnalyser)                                                                                          \
    ANALYSER(FilePSDAnalyser)                                                                                          \
    ANALYSER(FilePSPAnalyser)                                                                                          \
    ANALYSER(FilePSTAnalyser)                                                                                          \
    ANALYSER(FileRARAnalyser)                                                                                          \
    ANALYSER(FileRIFFAnalyser)                                                                                         \
    ANALYSER(FileRTFAnalyser)                                                                                          \
    ANALYSER(FileSWFAnalyser)                                                                                          \
    ANALYSER(FileTARAnalyser)                                                                                          \
    ANALYSER(FileTIFAnalyser)                                                                                          \
    ANALYSER(FileTTFAnalyser)                                                                                          \
    ANALYSER(FileUnicodeHTMAnalyser)                                                                                   \
    ANALYSER(FileWMFAnalyser)                                                                                          \
    ANALYSER(FileWPDAnalyser)                                                                                          \
    ANALYSER(FileZIPAnalyser)                                                                                          \
    ANALYSER(CustomFileAnalyser)

// Turns one class name into the declaration of its factory; for example, ANALYSER(FileJPGAnalyser)
// becomes IRawFileAnalyser* NewFileJPGAnalyser();. The registry pastes the same names into
// &New##Class for the full list and New##analyser for the type rows. A class missing from the list
// therefore leaves a factory undeclared and fails to compile there. A declared factory that no
// family file defines fails only at link time, since the full list takes the address of every one.
#define RVD_DECLARE_RAW_FILE_ANALYSER_FACTORY(Class) IRawFileAnalyser* New##Class();
// Expands to one declaration per listed class, from NewFile3DSAnalyser through
// NewCustomFileAnalyser. The registry's static asserts check this list against the built-in types
// by class name. Every analyser a type row names, "None" aside, must be listed, and no class may
// be listed twice. Only CustomFileAnalyser may be listed without a type naming it;
// CreateRawFileAnalyser uses its factory for every type number that is not built in.
RVD_RAW_FILE_ANALYSERS(RVD_DECLARE_RAW_FILE_ANALYSER_FACTORY)
#undef RVD_DECLARE_RAW_FILE_ANALYSER_FACTORY
