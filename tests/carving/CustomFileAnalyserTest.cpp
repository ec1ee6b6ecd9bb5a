// User-defined file types: the script checks, loading a folder of scripts, and the type numbers
// that hits receive.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "AnalyserTestSupport.h"
#include "CustomFileAnalyser.h"
#include "ScriptProcess.h"

namespace {

// A folder of scripts that lives as long as the object.
class CScriptFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in the local buffer with unique characters and creates
    // that directory; the result is copied into m_strPath before the buffer goes out of scope.
    CScriptFolder()
    {
        char szTemplate[] = "/tmp/rvd-custom-XXXXXX";
        m_strPath = mkdtemp(szTemplate);
    }
    // Uses the error_code overload of remove_all, so a failed removal is ignored rather than
    // thrown from the destructor.
    ~CScriptFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_strPath, error);
    }
    // Writes in binary mode so the "\r\n" line breaks reach the file unchanged. The unnamed stream
    // is destroyed, and so flushed and closed, at the end of its statement, which means the file
    // is complete before its path is returned.
    std::string Write(const std::string& strName, const std::string& strText) const
    {
        const std::string strFile = m_strPath + "/" + strName;
        std::ofstream(strFile, std::ios::binary) << strText;
        return strFile;
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Each call gets its own temporary folder. IsValid runs only when Open succeeds. The folder and
// script are removed when the function returns, after the result is taken. The optional pstrReason
// is passed through to IsValid.
bool ScriptIsValid(const std::string& strText, std::string* pstrReason = nullptr)
{
    CScriptFolder folder;
    CScriptProcess script;
    return script.Open(folder.Write("t.fhs", strText)) && script.IsValid(pstrReason);
}

// A valid extension line ending in a line break; prefixing it lets each case test only the lines
// that follow.
const std::string INFO = "FILEINFO: EXTNAME=\"ABC\"\r\n";

} // namespace

// Taken together, the cases expect these rules. Offsets reach 0x1F0 at most. A CHAR value holds up
// to 16 characters. Numbers must be hex with a prefix and stay unquoted. Byte items go up to 0xFF
// and are at most 4 characters each. Keywords ignore letter case and surrounding blanks. An
// extension is quoted, 1 to 16 characters long and has no '/'.
TEST(CustomFileTypes, ScriptChecks)
{
    struct CASE {
        std::string strText;
        bool bValid;
    } cases[] = {
        {"REMARK: my type\r\n" + INFO +
             "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x41,0x42,0x43\r\n"
             "FILESIGN: OFFSET=0x8 TYPE=CHAR VALUE=\"XYZ\"",
         true},
        {INFO + "FILESIGN: OFFSET=0x1F0 TYPE=BYTE VALUE=0x01", true},
        {INFO + "FILESIGN: OFFSET=0x1F1 TYPE=BYTE VALUE=0x01", false},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,", false},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ABCDEFGHIJKLMNOP\"", true},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ABCDEFGHIJKLMNOPQ\"", false},
        {INFO + "FILESIGN: OFFSET=16 TYPE=BYTE VALUE=0x01", false},
        {INFO + "FILESIGN: OFFSET=\"0x0\" TYPE=BYTE VALUE=0x01", false},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=byte VALUE=0x1,0xff,0X0A", true},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x100", false},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,0x0FF", false}, // last item over 4 characters
        {INFO + "FILESIGN: OFFSET = 0x0  TYPE=\tBYTE VALUE=0x01", true},
        {INFO + "FILESIGN: TYPE=BYTE VALUE=0x01", false},
        {INFO + "FILESIGN: OFFSET=0x0 TYPE=WORD VALUE=0x01", false},
        {INFO, false},                   // the empty line after the last line break
        {INFO + "\r\nREMARK: x", false}, // an empty line
        {"  remark: lower-case keyword\t\r\n" + INFO + "REMARK:x", true},
        {INFO + "NOTE: unknown keyword", false},
        {INFO + "no colon", false},
        {"FILEINFO: EXTNAME=\"ABCDEFGHIJKLMNOP\"", true},
        {"FILEINFO: EXTNAME=\"ABCDEFGHIJKLMNOPQ\"", false},
        {"FILEINFO: EXTNAME=\"\"", false},
        {"FILEINFO: EXTNAME=ABC", false},
        {"FILEINFO: EXTNAME=\"A/B\"", false},
        // A script must name its extension.
        {"REMARK: nothing\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"X\"", false},
    };
    // The script text is printed with any mismatch so the failing case can be found.
    for (const CASE& c : cases)
        EXPECT_EQ(ScriptIsValid(c.strText), c.bValid) << c.strText;
}

TEST(CustomFileTypes, ScriptLengthLimit)
{
    const std::string strHead = "FILEINFO: EXTNAME=\"ABC\"\r\nREMARK:";
    std::string strReason;
    // strHead is 32 characters long (25 for the FILEINFO line and 7 for "REMARK:"), so 992 padding
    // characters make exactly 1024 bytes and 993 make 1025.
    EXPECT_TRUE(ScriptIsValid(strHead + std::string(1024 - strHead.size(), 'x')));
    EXPECT_FALSE(ScriptIsValid(strHead + std::string(1025 - strHead.size(), 'x'), &strReason));
    EXPECT_NE(strReason.find("1024"), std::string::npos);
}

// ParseNumber is static and needs no script. The cases show it needs a 0x or 0X prefix and 1 to 8
// hex digits of either case. It refuses an empty digit part, decimal text, a ninth digit (more
// than 32 bits), a non-hex digit, a missing leading 0 and a leading blank.
TEST(CustomFileTypes, NumbersAreParsedAsHexOnly)
{
    uint32_t dwValue = 0;
    EXPECT_TRUE(CScriptProcess::ParseNumber("0x1F0", &dwValue));
    EXPECT_EQ(dwValue, 0x1F0u);
    EXPECT_TRUE(CScriptProcess::ParseNumber("0XffffFFFF", &dwValue));
    EXPECT_EQ(dwValue, 0xFFFFFFFFu);
    for (const char* psz : {"0x", "16", "0x123456789", "0xG", "x10", " 0x1"})
        EXPECT_FALSE(CScriptProcess::ParseNumber(psz, &dwValue)) << psz;
}

TEST(CustomFileTypes, FolderLoadsValidScriptsAndMatchesSignatures)
{
    CScriptFolder folder;
    // The extension keyword here is mixed-case and its name lower-case; both are accepted.
    folder.Write("a-first.fhs", "FILEINfo: EXTNAME=\"abcdefghijklmnop\"\r\n"
                                "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x52,0x56\r\n"
                                "FILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"tail\"");
    folder.Write("b-broken.fhs", "FILEINFO: EXTNAME=\"BAD\"\r\n");
    folder.Write("c-nosign.FHS", "FILEINFO: EXTNAME=\"NOSIGN\"");
    folder.Write("d-other.txt", "FILEINFO: EXTNAME=\"TXT\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"RV\"");
    folder.Write("e-same.fhs", "FILEINFO: EXTNAME=\"ABCDEFGHIJKLMNOP\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ZZ\"");
    folder.Write("f-empty.fhs", "FILEINFO: EXTNAME=\"EMPTYSIG\"\r\nFILESIGN: OFFSET=0x4 TYPE=CHAR VALUE=\"\"");

    // m_nFileType is -1 because this analyser gives each hit the number of the script that
    // matched. Of the six files, four load: a, the upper-case .FHS file c, e and f. The script b
    // fails on its trailing line break, and d is skipped for its .txt name.
    CustomFileAnalyser analyser(folder.Path());
    EXPECT_EQ(analyser.m_nFileType, -1);
    EXPECT_EQ(analyser.GetHeaders().GetCount(), 4u); // the broken script and the .txt are left out

    CBytes sector;
    // "RV" is the same pair of bytes as a-first's 0x52,0x56 at offset 0, and "tail" sits at 0x1F0,
    // so both of that script's signatures match within one 512-byte sector.
    sector.Text(0, "RV").Text(0x1F0, "tail").Grow(512);
    CRawFileInfo info;
    ASSERT_TRUE(analyser.AnalyzeFileHeader(sector.Get().data(), &info));
    const int32_t nType = info.GetType();
    EXPECT_GE(nType, 1000);
    EXPECT_LE(nType, 1999);
    // The full 16-character name is kept for the number.
    EXPECT_EQ(GetUserFileTypeExtension(nType), "ABCDEFGHIJKLMNOP");
    // A header match leaves the size at 0.
    EXPECT_EQ(info.GetSize(), 0u);

    // Another script with the same name in other letter case shares the number.
    CBytes other;
    // Only e-same's "ZZ" signature matches here. Because its extension differs from a-first's only
    // in letter case, both resolve to one number.
    other.Text(0, "ZZ").Grow(512);
    CRawFileInfo otherInfo;
    ASSERT_TRUE(analyser.AnalyzeFileHeader(other.Get().data(), &otherInfo));
    EXPECT_EQ(otherInfo.GetType(), nType);

    // An empty CHAR signature matches every sector; a type without signatures matches none.
    CBytes anything;
    // "QQ" matches neither "RV" nor "ZZ". f-empty's empty value at offset 4 matches anyway, while
    // c-nosign never can.
    anything.Text(0, "QQ").Grow(512);
    CRawFileInfo anyInfo;
    ASSERT_TRUE(analyser.AnalyzeFileHeader(anything.Get().data(), &anyInfo));
    EXPECT_EQ(GetUserFileTypeExtension(anyInfo.GetType()), "EMPTYSIG");

    // Types have no length rule.
    CCarvingMemoryDevice device(sector.Get());
    // AnalyzeFileSize returns false and leaves the 0 size from the header step untouched.
    EXPECT_FALSE(analyser.AnalyzeFileSize(&info, &device));
    EXPECT_EQ(info.GetSize(), 0u);

    // Numbers stay with their extension for the life of the process.
    CustomFileAnalyser again(folder.Path());
    CRawFileInfo againInfo;
    ASSERT_TRUE(again.AnalyzeFileHeader(sector.Get().data(), &againInfo));
    EXPECT_EQ(againInfo.GetType(), nType);
    EXPECT_EQ(AssignUserFileType("abcdefghijklmnop"), nType);
}

// LoadFolder reports failure for a missing folder and loads no headers, and an analyser built on
// that path matches nothing, not even an all-zero sector.
TEST(CustomFileTypes, MissingFolderLoadsNothing)
{
    CCustomHeaderManage headers;
    EXPECT_FALSE(headers.LoadFolder("/nonexistent/rvd/CustomFileScript"));
    EXPECT_EQ(headers.GetCount(), 0u);
    CustomFileAnalyser analyser("/nonexistent/rvd/CustomFileScript");
    CBytes sector(512);
    CRawFileInfo info;
    EXPECT_FALSE(analyser.AnalyzeFileHeader(sector.Get().data(), &info));
}
