/*
 * Checks CConfigParser against an ini file written into a temporary folder. It covers image and
 * icon paths that take the prefixes in [Public], semicolon lists split into prefixed paths, texts
 * looked up by key and group, and error messages looked up by a code written in a chosen base. It
 * also covers copying into a caller's buffer without splitting a UTF-8 character, a file that does
 * not exist, and copies that stay usable after the original is deleted. Each test writes the file
 * again with WriteIni and builds its own parser from that path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ConfigParser.h"
#include "TestSupport.h"

namespace {

// The [ErrorMsg] keys name ten twice, as "10" and as "0xa", so the base passed to GetErrorMsg
// picks between them. "0x1a" is 26 written in hexadecimal. "Next >" checks that a ">" in a value
// is kept.
const char kIni[] = "[Public]\n"
                    "ImagePrefix=:/skin/img/\n"
                    "IconPrefix=:/skin/ico/\n"
                    "\n"
                    "[Image]\n"
                    "Logo=logo.png\n"
                    // The ini format reads an unquoted ";" as the start of a comment: lists are quoted.
                    "Scan=\"scan_n.png;scan_d.png;scan_h.png;scan_p.png\"\n"
                    "Gap=\"first.png;;third.png\"\n"
                    "Blank=\n"
                    "\n"
                    "[Icon]\n"
                    "Disk=disk.ico\n"
                    "\n"
                    "[Text]\n"
                    "Title=Ravendo\n"
                    "Empty=\n"
                    "Greek=\xce\xb1\xce\xb2\xce\xb3\n"
                    "Comma=Disk not found, please retry\n"
                    "\n"
                    "[ErrorMsg]\n"
                    "10=ten in decimal\n"
                    "0xa=ten in hexadecimal\n"
                    "265=nothing found\n"
                    "0x1a=twenty-six\n"
                    "\n"
                    "[Wizard]\n"
                    "Next=Next >\n";

// Writes the text into UIConfig.ini inside the temporary folder and returns that path. Binary mode
// writes the bytes exactly as given, with no line-end translation.
std::string WriteIni(const rvdtest::CTempDir& dir, const char* pszText)
{
    const std::string strPath = dir.File("UIConfig.ini");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any parser opens the file.
    std::ofstream(strPath, std::ios::binary) << pszText;
    return strPath;
}

} // namespace

TEST(ConfigParser, ImageAndIconPathsCarryTheirPrefixes)
{
    rvdtest::CTempDir dir;
    // The string returned by WriteIni lives only until the end of this statement, so the
    // constructor has to use the path while it runs.
    CConfigParser parser(WriteIni(dir, kIni).c_str());

    EXPECT_EQ(parser.GetImagePath("Logo"), ":/skin/img/logo.png");
    EXPECT_EQ(parser.GetIconPath("Disk"), ":/skin/ico/disk.ico");
    // A missing key leaves the bare prefix.
    EXPECT_EQ(parser.GetImagePath("Missing"), ":/skin/img/");
    EXPECT_EQ(parser.GetIconPath("Missing"), ":/skin/ico/");
}

TEST(ConfigParser, ImagePathListsKeepEmptyParts)
{
    rvdtest::CTempDir dir;
    CConfigParser parser(WriteIni(dir, kIni).c_str());

    EXPECT_EQ(parser.GetImagePathList("Scan"), QStringList({":/skin/img/scan_n.png", ":/skin/img/scan_d.png",
                                                            ":/skin/img/scan_h.png", ":/skin/img/scan_p.png"}));
    // The empty part between ";;" is kept as a list item, and it becomes the bare prefix.
    EXPECT_EQ(parser.GetImagePathList("Gap"),
              QStringList({":/skin/img/first.png", ":/skin/img/", ":/skin/img/third.png"}));
    // No value: one empty text, without the prefix.
    EXPECT_EQ(parser.GetImagePathList("Missing"), QStringList(QString()));
    // A key with an empty value gives the same one-item list as a missing key.
    EXPECT_EQ(parser.GetImagePathList("Blank"), QStringList(QString()));
}

TEST(ConfigParser, TextsByKeyAndGroup)
{
    rvdtest::CTempDir dir;
    CConfigParser parser(WriteIni(dir, kIni).c_str());

    EXPECT_EQ(parser.GetText("Next", "Wizard"), "Next >");
    EXPECT_EQ(parser.GetText("Title", "Text"), "Ravendo");
    EXPECT_EQ(parser.GetText("Greek", "Text"), QString::fromUtf8("\xce\xb1\xce\xb2\xce\xb3"));
    EXPECT_EQ(parser.GetText("Comma", "Text"), "Disk not found, please retry");
    EXPECT_TRUE(parser.GetText("Missing", "Wizard").isEmpty());
    EXPECT_TRUE(parser.GetText("Next", "MissingGroup").isEmpty());
}

TEST(ConfigParser, ErrorMessagesByCodeAndBase)
{
    rvdtest::CTempDir dir;
    CConfigParser parser(WriteIni(dir, kIni).c_str());

    // Code 10 in base 16 is looked up as "0xa", and in base 10 as "10". 265 in base 16 would be
    // "0x109", which no key has, so that lookup comes back empty.
    EXPECT_EQ(parser.GetErrorMsg(10, 16), "ten in hexadecimal");
    EXPECT_EQ(parser.GetErrorMsg(10, 10), "ten in decimal");
    EXPECT_EQ(parser.GetErrorMsg(265, 10), "nothing found");
    EXPECT_EQ(parser.GetErrorMsg(26, 16), "twenty-six");
    EXPECT_TRUE(parser.GetErrorMsg(265, 16).isEmpty());
    // The largest 32-bit code is 4294967295 in decimal, which matches no key.
    EXPECT_TRUE(parser.GetErrorMsg(0xFFFFFFFFu, 10).isEmpty());
    // Bases no number can be written in give no key, not a hang or a crash.
    EXPECT_TRUE(parser.GetErrorMsg(10, 0).isEmpty());
    EXPECT_TRUE(parser.GetErrorMsg(10, 1).isEmpty());
    EXPECT_TRUE(parser.GetErrorMsg(10, 37).isEmpty());
}

TEST(ConfigParser, CharTextCopiesIntoTheCallersBuffer)
{
    rvdtest::CTempDir dir;
    CConfigParser parser(WriteIni(dir, kIni).c_str());

    char szBuffer[64];
    std::memset(szBuffer, 'x', sizeof(szBuffer));
    const char* pszText = parser.GetCharText("Title", szBuffer);
    EXPECT_EQ(pszText, szBuffer);
    EXPECT_STREQ(pszText, "Ravendo");

    // An empty or missing value gives an empty string that is not the buffer, which stays as it was.
    std::memset(szBuffer, 'x', sizeof(szBuffer));
    for (const char* pszKey : {"Empty", "Missing"}) {
        pszText = parser.GetCharText(pszKey, szBuffer);
        ASSERT_NE(pszText, nullptr);
        EXPECT_NE(pszText, szBuffer);
        EXPECT_STREQ(pszText, "");
        EXPECT_EQ(szBuffer[0], 'x');
    }

    // A null buffer gives a null pointer back, not the empty string that an empty value gives.
    EXPECT_EQ(parser.GetCharText("Title", nullptr, 64), nullptr);

    // A short buffer takes what fits, ended by a zero, and never half a UTF-8 character:
    // "αβγ" is six bytes of two-byte characters.
    char szSmall[6];
    std::memset(szSmall, 'x', sizeof(szSmall));
    // With a size of 4, "αβ" needs four bytes plus the zero, so only "α" and its zero are written
    // into bytes 0 to 2, and byte 3 keeps its 'x'. With a size of 5, "αβ" and the zero fit
    // exactly.
    EXPECT_STREQ(parser.GetCharText("Greek", szSmall, 4), "\xce\xb1");
    EXPECT_EQ(szSmall[3], 'x');
    EXPECT_STREQ(parser.GetCharText("Greek", szSmall, 5), "\xce\xb1\xce\xb2");
    // "Ravendo" does not fit in the six-byte array, so five letters and the zero are written.
    EXPECT_STREQ(parser.GetCharText("Title", szSmall), "Raven");
}

TEST(ConfigParser, MissingFileGivesEmptyTexts)
{
    rvdtest::CTempDir dir;
    // The folder is empty, so the parser is given a path to a file that was never written.
    CConfigParser parser(dir.File("UIConfig.ini").c_str());

    EXPECT_TRUE(parser.GetImagePath("Logo").isEmpty());
    EXPECT_TRUE(parser.GetIconPath("Disk").isEmpty());
    EXPECT_EQ(parser.GetImagePathList("Scan"), QStringList(QString()));
    EXPECT_TRUE(parser.GetText("Title", "Text").isEmpty());
    EXPECT_TRUE(parser.GetErrorMsg(10, 16).isEmpty());
    char szBuffer[8] = "keep";
    EXPECT_STREQ(parser.GetCharText("Title", szBuffer), "");
    EXPECT_STREQ(szBuffer, "keep");
}

TEST(ConfigParser, CopiesOutliveTheOriginal)
{
    rvdtest::CTempDir dir;
    const std::string strPath = WriteIni(dir, kIni);
    // The original is made on the heap so that it can be deleted while the copy and the assigned
    // parser are still in use. The assigned parser starts from an absent file, so the assignment
    // has to replace that empty state.
    CConfigParser* pOriginal = new CConfigParser(strPath.c_str());
    CConfigParser copy(*pOriginal);
    CConfigParser assigned(dir.File("absent.ini").c_str());
    assigned = *pOriginal;
    delete pOriginal;

    for (const CConfigParser* pParser : {&copy, &assigned}) {
        EXPECT_EQ(pParser->GetImagePath("Logo"), ":/skin/img/logo.png");
        EXPECT_EQ(pParser->GetErrorMsg(26, 16), "twenty-six");
    }
}
