// The disk table in force: RAVENDO_DEVICE_TABLE's test table (see DiskTable.h for its format) or
// the disks of RAVENDO_DISKS or of the machine, loaded on first use and on ReloadDiskTable.
#include <atomic>
#include "DiskTableModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace rvdplat {

namespace {

using namespace disktable;

// ----- the table parser ------------------------------------------------------------------------------

struct ParseError {
    // The whole message, already prefixed with the table's file name and line number, as
    // "file:line: why".
    std::string strText;
};

// Splits one table line into words on spaces, tabs and carriage returns; '#' outside quotes ends
// the line. Quotes may open anywhere in a word and are dropped, so a"b c"d gives the single word
// "ab cd". A bare "" still yields one empty word, because the quote marks the word as started.
std::vector<std::string> Tokenize(const std::string& strLine, int nLine, const std::string& strFile)
{
    std::vector<std::string> tokens;
    std::string strCur;
    bool bInToken = false, bInQuote = false;
    for (char ch : strLine) {
        if (bInQuote) {
            if (ch == '"')
                bInQuote = false;
            else
                strCur.push_back(ch);
            // Inside quotes every character, including '#', spaces and tabs, is kept as text.
            continue;
        }
        if (ch == '#')
            break;
        if (ch == '"') {
            bInQuote = true;
            bInToken = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (bInToken)
                tokens.push_back(strCur);
            strCur.clear();
            bInToken = false;
        } else {
            strCur.push_back(ch);
            bInToken = true;
        }
    }
    // Quotes cannot span lines, so a quote still open at the end of the line is an error and not a
    // word.
    if (bInQuote)
        throw ParseError{strFile + ":" + std::to_string(nLine) + ": unterminated quote"};
    if (bInToken)
        tokens.push_back(strCur);
    return tokens;
}

// Fills a Table from the text of one table file. It keeps the current line number for error
// messages and resolves relative paths against the table file's own folder. Any error throws
// ParseError out of Parse, leaving the Table partly filled; LoadTable throws that Table away.
class CTableParser {
public:
    CTableParser(const std::string& strFile, Table* pTable) : m_strFile(strFile), m_pTable(pTable)
    {
        size_t nSlash = strFile.rfind('/');
        // "table.txt" gives "." and "/sub/table.txt" gives "/sub"; "/table.txt" gives an empty
        // prefix, which becomes "/" below.
        m_strDir = nSlash == std::string::npos ? std::string(".") : strFile.substr(0, nSlash);
        if (m_strDir.empty())
            m_strDir = "/";
    }

    // Runs in two passes. The first reads every record into the table. The second resolves
    // bad-range targets and volume disk numbers against the full disk and floppy lists, then
    // checks letters, so a record may name a disk defined further down.
    void Parse(const std::string& strText)
    {
        std::istringstream in(strText);
        std::string strLine;
        struct PendingBad {
            int nLine;
            std::string strTarget;
            BadRange range;
        };
        // Bad ranges wait here with their line number until every disk and floppy is known.
        std::vector<PendingBad> pendingBad;
        // Holds the line of each volume at the same index as m_pTable->volumes; each ParseVolume
        // call either pushes one volume or throws, so the two stay in step.
        std::vector<int> volumeLines;
        while (std::getline(in, strLine)) {
            ++m_nLine;
            std::vector<std::string> t = Tokenize(strLine, m_nLine, m_strFile);
            if (t.empty())
                continue;
            const std::string& kw = t[0];
            if (kw == "disk") {
                ParseDisk(t);
            } else if (kw == "floppy") {
                ParseFloppy(t);
                // Same pairing for floppies, kept as a member because CheckLetters needs it.
                m_floppyLines.push_back(m_nLine);
            } else if (kw == "volume") {
                ParseVolume(t);
                volumeLines.push_back(m_nLine);
            } else if (kw == "bad") {
                // Layout: bad <disk number | letter:> <first> <end>, for example "bad 0 100 108",
                // which covers device sectors 100 to 107.
                if (t.size() != 4)
                    Fail("\"bad\" takes <disk number | letter:> <first> <end>");
                BadRange r;
                if (!ParseUnsigned(t[2], &r.qwFirst) || !ParseUnsigned(t[3], &r.qwEnd))
                    Fail("bad range bounds must be sector numbers");
                // The range is half-open, so first == end would cover nothing and is refused.
                if (r.qwFirst >= r.qwEnd)
                    Fail("bad range [" + t[2] + ", " + t[3] + ") is empty");
                pendingBad.push_back({m_nLine, t[1], r});
            } else if (kw == "mountmgr") {
                if (t.size() != 2 || t[1] != "fail")
                    Fail("\"mountmgr\" takes only \"fail\"");
                m_pTable->bMountManagerFail = true;
            } else {
                Fail("unknown record \"" + kw + "\" (expected disk, floppy, volume, bad or mountmgr)");
            }
        }
        // References are checked after the whole file, so the order of lines does not matter.
        for (const PendingBad& b : pendingBad) {
            // Points Fail at the bad record's own line rather than the file's last line.
            m_nLine = b.nLine;
            DriveRec* pDrive = nullptr;
            uint64_t qwDisk = 0;
            // A two-character target like "a:" means a floppy; the letter is compared upper-cased.
            if (b.strTarget.size() == 2 && IsLetter(b.strTarget[0]) && b.strTarget[1] == ':') {
                for (DriveRec& f : m_pTable->floppies)
                    if (f.chLetter == UpperLetter(b.strTarget[0]))
                        pDrive = &f;
                if (!pDrive)
                    Fail("bad range on " + b.strTarget + ", which is no floppy of this table");
            } else if (ParseUnsigned(b.strTarget, &qwDisk)) {
                // Disk numbers are positions in the order of the disk records, starting at 0.
                if (qwDisk >= m_pTable->disks.size())
                    Fail("bad range on disk " + b.strTarget + ", but the table lists " +
                         std::to_string(m_pTable->disks.size()) + " disk(s)");
                pDrive = &m_pTable->disks[qwDisk];
            } else {
                Fail("bad range target \"" + b.strTarget + "\" is neither a disk number nor a letter like A:");
            }
            // pDrive is set here, since every branch that leaves it null ends in Fail, which
            // throws.
            pDrive->badRanges.push_back(b.range);
        }
        // A volume's disk= is only range-checked against kMaxPhysicalDrives while parsing; here it
        // must also name a listed disk.
        for (size_t i = 0; i < m_pTable->volumes.size(); ++i) {
            m_nLine = volumeLines[i];
            const VolumeRec& v = m_pTable->volumes[i];
            if (v.bOnDisk && v.entry.nDiskNumber >= static_cast<int>(m_pTable->disks.size()))
                Fail("volume on disk " + std::to_string(v.entry.nDiskNumber) + ", but the table lists " +
                     std::to_string(m_pTable->disks.size()) + " disk(s)");
        }
        CheckLetters(volumeLines);
    }

private:
    // Every parse error goes through here, so each message carries the file and the line held in
    // m_nLine.
    [[noreturn]] void Fail(const std::string& strWhy)
    {
        throw ParseError{m_strFile + ":" + std::to_string(m_nLine) + ": " + strWhy};
    }

    // A relative path is taken from the table's folder, not the process's current folder:
    // "img/d0.raw" in "/t/table" becomes "/t/img/d0.raw".
    std::string ResolvePath(const std::string& strPath)
    {
        if (strPath.empty())
            Fail("empty path");
        return strPath[0] == '/' ? strPath : m_strDir + "/" + strPath;
    }

    // Splits at the first '='. "=x" is refused for having no key, while "k=" gives an empty value,
    // and "k=a=b" gives the value "a=b".
    static bool SplitKey(const std::string& strTok, std::string* pKey, std::string* pValue)
    {
        size_t n = strTok.find('=');
        if (n == std::string::npos || n == 0)
            return false;
        *pKey = strTok.substr(0, n);
        *pValue = strTok.substr(n + 1);
        return true;
    }

    // Parses with ParseUnsigned (decimal or 0x hex), naming the key in the error.
    uint64_t Number(const std::string& strKey, const std::string& strValue)
    {
        uint64_t v = 0;
        if (!ParseUnsigned(strValue, &v))
            Fail(strKey + "=\"" + strValue + "\" is not a number");
        return v;
    }

    // Same as Number, but refuses anything above 0xFFFFFFFF, so "4294967296" fails.
    DWORD Dword(const std::string& strKey, const std::string& strValue)
    {
        uint64_t v = Number(strKey, strValue);
        if (v > 0xFFFFFFFFull)
            Fail(strKey + "=" + strValue + " does not fit in 32 bits");
        return static_cast<DWORD>(v);
    }

    // Accepts "fail" or <cylinders>/<heads>/<sectors>, for example "1024/255/63". Heads and
    // sectors must fit 32 bits and cylinders 63 bits.
    void Geometry(const std::string& strValue, GeometryRule* pRule)
    {
        if (strValue == "fail") {
            pRule->eAnswer = Answer::Fail;
            return;
        }
        // When there is no first '/', searching again from npos also gives npos, so the check
        // below refuses the value instead of reading past it.
        size_t a = strValue.find('/'), b = strValue.find('/', a == std::string::npos ? a : a + 1);
        uint64_t c = 0, h = 0, s = 0;
        if (a == std::string::npos || b == std::string::npos || !ParseUnsigned(strValue.substr(0, a), &c) ||
            !ParseUnsigned(strValue.substr(a + 1, b - a - 1), &h) || !ParseUnsigned(strValue.substr(b + 1), &s))
            Fail("geometry=\"" + strValue + "\" is not <cylinders>/<heads>/<sectors> or fail");
        if (h > 0xFFFFFFFFull || s > 0xFFFFFFFFull || c > 0x7FFFFFFFFFFFFFFFull)
            Fail("geometry=\"" + strValue + "\" is out of range");
        pRule->eAnswer = Answer::Value;
        pRule->qwCylinders = c;
        pRule->dwHeads = static_cast<DWORD>(h);
        pRule->dwSectors = static_cast<DWORD>(s);
    }

    // Accepts "fail", "<last lba>" or "<last lba>/<block length>", for example "2097151/512".
    // Without the slash only the last LBA is set and bBlockGiven stays false.
    void ReadCapacity(const std::string& strKey, const std::string& strValue, ReadCapacityRule* pRule)
    {
        if (strValue == "fail") {
            pRule->eAnswer = Answer::Fail;
            return;
        }
        // With no '/', n is npos and substr(0, n) below takes the whole value.
        size_t n = strValue.find('/');
        pRule->eAnswer = Answer::Value;
        pRule->value.dwLastLba = Dword(strKey, strValue.substr(0, n));
        if (n != std::string::npos) {
            pRule->value.dwBlockLength = Dword(strKey, strValue.substr(n + 1));
            pRule->bBlockGiven = true;
        }
    }

    // Only tells whether stat succeeds; a folder or a device node passes as well as a file.
    static bool Exists(const std::string& strPath)
    {
        struct stat st;
        return stat(strPath.c_str(), &st) == 0;
    }

    // The path comes first and must exist. Every later word is key=value, and a repeated key
    // overwrites the earlier value. The disk's number is its position among the disk records,
    // capped at kMaxPhysicalDrives.
    void ParseDisk(const std::vector<std::string>& t)
    {
        if (t.size() < 2 || t[1].find('=') != std::string::npos)
            Fail("\"disk\" needs a path first");
        if (m_pTable->disks.size() >= static_cast<size_t>(kMaxPhysicalDrives))
            Fail("more than " + std::to_string(kMaxPhysicalDrives) + " disks");
        DriveRec d;
        d.bFromTable = true;
        d.strPath = ResolvePath(t[1]);
        if (!Exists(d.strPath))
            Fail("disk \"" + d.strPath + "\" does not exist");
        for (size_t i = 2; i < t.size(); ++i) {
            std::string k, v;
            if (!SplitKey(t[i], &k, &v))
                Fail("\"" + t[i] + "\" is not key=value");
            if (k == "sector") {
                uint64_t s = Number(k, v);
                // Sector sizes are whole multiples of 512 up to 64 KiB: 4096 passes, while 520 and
                // 0 fail.
                if (s == 0 || s % 512 != 0 || s > 65536)
                    Fail("sector=" + v + " is not a multiple of 512 up to 65536");
                d.dwSectorSize = static_cast<uint32_t>(s);
            } else if (k == "geometry") {
                Geometry(v, &d.geometry);
            } else if (k == "length") {
                // "fail" makes the length query fail; any number is the length answered as given.
                if (v == "fail")
                    d.eLength = Answer::Fail;
                else {
                    d.eLength = Answer::Value;
                    d.qwLength = Number(k, v);
                }
            } else if (k == "readcap0") {
                ReadCapacity(k, v, &d.readCapacity[0]);
            } else if (k == "readcap1") {
                ReadCapacity(k, v, &d.readCapacity[1]);
            } else if (k == "media") {
                d.bMediaGiven = true;
                d.dwMedia = Dword(k, v);
            } else if (k == "bus") {
                // Any one of bus, vendor, product, revision or serial marks the descriptor as
                // given; the fields not named stay at their defaults.
                d.bDescriptorGiven = true;
                d.descriptor.dwBusType = Dword(k, v);
            } else if (k == "vendor") {
                d.bDescriptorGiven = true;
                d.descriptor.strVendorId = v;
            } else if (k == "product") {
                d.bDescriptorGiven = true;
                d.descriptor.strProductId = v;
            } else if (k == "revision") {
                d.bDescriptorGiven = true;
                d.descriptor.strProductRevision = v;
            } else if (k == "serial") {
                d.bDescriptorGiven = true;
                d.descriptor.strSerialNumber = v;
            } else if (k == "descriptor") {
                if (v != "fail")
                    Fail("descriptor= takes only fail");
                d.bDescriptorFail = true;
            } else if (k == "layout") {
                // "ex" allows both layout queries, "legacy" only the legacy one, and "none"
                // neither.
                if (v == "ex")
                    d.bLayoutEx = d.bLayoutLegacy = true;
                else if (v == "legacy") {
                    d.bLayoutEx = false;
                    d.bLayoutLegacy = true;
                } else if (v == "none")
                    d.bLayoutEx = d.bLayoutLegacy = false;
                else
                    Fail("layout=" + v + " is not ex, legacy or none");
            } else if (k == "open") {
                if (v != "fail")
                    Fail("open= takes only fail");
                d.bOpenFail = true;
            } else if (k == "faildelay") {
                uint64_t qwMs = 0;
                // Limited to one minute, so a test table cannot stall reads for longer per failing
                // read.
                if (!ParseUnsigned(v, &qwMs) || qwMs > 60000)
                    Fail("faildelay= takes milliseconds up to 60000");
                d.dwFailDelayMs = static_cast<uint32_t>(qwMs);
            } else if (k == "shortreads") {
                uint64_t qwSectors = 0;
                // At least one sector and at most 2^20 sectors.
                if (!ParseUnsigned(v, &qwSectors) || qwSectors == 0 || qwSectors > (1u << 20))
                    Fail("shortreads= takes a number of sectors from 1 to 1048576");
                d.qwShortReadSectors = qwSectors;
            } else {
                Fail("unknown disk key \"" + k + "\"");
            }
        }
        // The record is copied in only after all its keys passed, so a failing line adds nothing.
        m_pTable->disks.push_back(d);
    }

    // Takes "c", "C" or "c:" and returns 'C'; anything longer, or not a letter, fails.
    char Letter(const std::string& strValue)
    {
        std::string s = strValue;
        if (s.size() == 2 && s[1] == ':')
            s.pop_back();
        if (s.size() != 1 || !IsLetter(s[0]))
            Fail("\"" + strValue + "\" is not a drive letter");
        return UpperLetter(s[0]);
    }

    // The letter comes first and must be A or B, then an existing image path. The sector size is
    // always 512, and there is no key to change it.
    void ParseFloppy(const std::vector<std::string>& t)
    {
        if (t.size() < 3)
            Fail("\"floppy\" needs a letter (A or B) and a path");
        DriveRec f;
        f.bFromTable = true;
        f.chLetter = Letter(t[1]);
        if (f.chLetter != 'A' && f.chLetter != 'B')
            Fail("floppy letter must be A or B");
        f.strPath = ResolvePath(t[2]);
        if (!Exists(f.strPath))
            Fail("floppy image \"" + f.strPath + "\" does not exist");
        f.dwSectorSize = 512;
        for (size_t i = 3; i < t.size(); ++i) {
            std::string k, v;
            if (!SplitKey(t[i], &k, &v))
                Fail("\"" + t[i] + "\" is not key=value");
            if (k == "geometry")
                Geometry(v, &f.geometry);
            else if (k == "media") {
                f.bMediaGiven = true;
                f.dwMedia = Dword(k, v);
            } else if (k == "label")
                f.strLabel = v;
            else if (k == "fs")
                f.strFileSystem = v;
            else if (k == "volerr")
                f.dwVolumeError = Dword(k, v);
            else
                Fail("unknown floppy key \"" + k + "\"");
        }
        m_pTable->floppies.push_back(f);
    }

    // Reads all keys first, then checks their combination. A volume with disk= needs start= and
    // count= and may give partition=. A volume without disk= must give a letter or a guid to be
    // found by, and may give none of the three position keys.
    void ParseVolume(const std::vector<std::string>& t)
    {
        VolumeRec v;
        bool bStart = false, bCount = false, bPartition = false;
        for (size_t i = 1; i < t.size(); ++i) {
            std::string k, val;
            if (!SplitKey(t[i], &k, &val))
                Fail("\"" + t[i] + "\" is not key=value");
            if (k == "disk") {
                uint64_t n = Number(k, val);
                if (n >= static_cast<uint64_t>(kMaxPhysicalDrives))
                    Fail("disk=" + val + " is beyond the last drive number");
                v.entry.nDiskNumber = static_cast<int>(n);
                v.bOnDisk = true;
            } else if (k == "start") {
                v.entry.qwStartSector = Number(k, val);
                bStart = true;
            } else if (k == "count") {
                v.entry.qwSectorCount = Number(k, val);
                bCount = true;
            } else if (k == "partition") {
                v.entry.dwPartitionNumber = Dword(k, val);
                bPartition = true;
            } else if (k == "letter") {
                v.entry.chDriveLetter = Letter(val);
            } else if (k == "label") {
                v.entry.strLabel = val;
            } else if (k == "fs") {
                v.entry.strFileSystem = val;
                v.bFsGiven = true;
            } else if (k == "mount") {
                v.entry.strMountFolder = ResolvePath(val);
                struct stat st;
                if (stat(v.entry.strMountFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    Fail("mount folder \"" + v.entry.strMountFolder + "\" is not an existing folder");
            } else if (k == "free") {
                v.bFreeGiven = true;
                v.qwFree = Number(k, val);
            } else if (k == "total") {
                v.bTotalGiven = true;
                v.qwTotal = Number(k, val);
            } else if (k == "guid") {
                if (!IsGuidText(val))
                    Fail("guid=" + val + " is not {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
                v.entry.strVolumeGuidPath = GuidPathOf(val);
            } else if (k == "dosname") {
                v.entry.strDosDeviceName = val;
            } else if (k == "type") {
                if (val == "fixed")
                    v.uDriveType = kDriveFixed;
                else if (val == "removable")
                    v.uDriveType = kDriveRemovable;
                else if (val == "cdrom")
                    v.uDriveType = kDriveCdrom;
                else if (val == "remote")
                    v.uDriveType = kDriveRemote;
                else if (val == "ramdisk")
                    v.uDriveType = kDriveRamdisk;
                else
                    Fail("type=" + val + " is not fixed, removable, cdrom, remote or ramdisk");
            } else if (k == "volerr") {
                v.dwVolumeError = Dword(k, val);
            } else {
                Fail("unknown volume key \"" + k + "\"");
            }
        }
        if (v.bOnDisk) {
            if (!bStart || !bCount)
                Fail("a volume on a disk needs start= and count=");
            if (v.entry.qwSectorCount == 0)
                Fail("volume with count=0");
            if (v.entry.qwStartSector > UINT64_MAX / kUnit - v.entry.qwSectorCount)
                Fail("volume start + count overflows");
        } else if (bStart || bCount || bPartition) {
            Fail("start=, count= and partition= need disk=");
        }
        // The on-disk test above already covers volumes with disk=; this one covers only the rest.
        if (!v.bOnDisk && v.entry.chDriveLetter == 0 && v.entry.strVolumeGuidPath.empty())
            Fail("a volume without disk= needs a letter or a guid to be found by");
        // FinishVolumes reads partition 0 as "not given" and numbers the volume itself, so 0
        // cannot be written explicitly.
        if (bPartition && v.entry.dwPartitionNumber == 0)
            Fail("partition numbers start at 1");
        m_pTable->volumes.push_back(v);
    }

    // Refuses a drive letter given twice across floppies and volumes. Floppies claim first, so a
    // volume repeating A: is reported on the volume's line, naming the floppy's line.
    void CheckLetters(const std::vector<int>& volumeLines)
    {
        // Floppy letters are never 0 here, while volumes without letter= carry 0 and are skipped
        // by claim.
        std::map<char, int> used; // letter -> line that gave it first
        auto claim = [&](char c, int nLine) {
            if (c == 0)
                return;
            m_nLine = nLine;
            auto it = used.find(c);
            if (it != used.end())
                Fail(std::string("letter ") + c + ": is given twice (first on line " + std::to_string(it->second) +
                     ")");
            used[c] = nLine;
        };
        for (size_t i = 0; i < m_pTable->floppies.size(); ++i)
            claim(m_pTable->floppies[i].chLetter, m_floppyLines[i]);
        for (size_t i = 0; i < m_pTable->volumes.size(); ++i)
            claim(m_pTable->volumes[i].entry.chDriveLetter, volumeLines[i]);
    }

    // The table file's path as given, used at the head of every error message.
    std::string m_strFile;
    // Folder that relative paths resolve against; see the constructor.
    std::string m_strDir;
    // Not owned: LoadTable owns the Table and keeps it alive across Parse.
    Table* m_pTable;
    // Line of the record being checked: it advances while reading, and Parse and CheckLetters
    // reset it to a stored line before each later check.
    int m_nLine = 0;
    std::vector<int> m_floppyLines;
};

// Fills the derived names of every volume and puts them in their listing order.
void FinishVolumes(Table* pTable)
{
    // Floppies become volumes first. The table's own volumes follow, sorted so that on-disk ones
    // come in disk order and then start order, with letter- or guid-only ones after them in file
    // order.
    std::vector<VolumeRec> all;
    for (const DriveRec& f : pTable->floppies) {
        VolumeRec v;
        v.entry.chDriveLetter = f.chLetter;
        v.entry.bFloppy = true;
        struct stat st;
        if (stat(f.strPath.c_str(), &st) == 0)
            v.entry.qwSectorCount = static_cast<uint64_t>(st.st_size) / kUnit;
        v.entry.strLabel = f.strLabel;
        v.entry.strFileSystem = f.strFileSystem;
        v.bFsGiven = !f.strFileSystem.empty();
        v.uDriveType = kDriveRemovable;
        v.dwVolumeError = f.dwVolumeError;
        // A gives Floppy0 and B gives Floppy1.
        v.entry.strDosDeviceName = std::string("\\Device\\Floppy") + static_cast<char>('0' + (f.chLetter - 'A'));
        // The letter goes in the node field, so A and B get different, fixed names.
        v.entry.strVolumeGuidPath = GuidPathOf(FormatGuid(0x52564446u, 0, 0, 0, static_cast<uint64_t>(f.chLetter)));
        all.push_back(v);
    }
    std::vector<VolumeRec> onDisks = pTable->volumes;
    // On-disk volumes go before the others. Two off-disk volumes never order each other, so the
    // stable sort keeps them in file order.
    std::stable_sort(onDisks.begin(), onDisks.end(), [](const VolumeRec& a, const VolumeRec& b) {
        if (a.bOnDisk != b.bOnDisk)
            return a.bOnDisk;
        if (!a.bOnDisk)
            return false;
        if (a.entry.nDiskNumber != b.entry.nDiskNumber)
            return a.entry.nDiskNumber < b.entry.nDiskNumber;
        return a.entry.qwStartSector < b.entry.qwStartSector;
    });
    // Counts volumes per disk in start order. A volume without partition= takes its 1-based place:
    // on disk 0, starts 2048 and 1000000 get 1 and 2. A volume with partition= keeps its own
    // number but still uses up a place.
    std::map<int, DWORD> placeOnDisk;
    int nVolumeIndex = 0;
    for (VolumeRec& v : onDisks) {
        // Counts every table volume, floppies excluded and off-disk ones included, so the first
        // gets HarddiskVolume1.
        ++nVolumeIndex;
        if (v.bOnDisk) {
            DWORD dwPlace = ++placeOnDisk[v.entry.nDiskNumber];
            if (v.entry.dwPartitionNumber == 0)
                v.entry.dwPartitionNumber = dwPlace;
        }
        if (v.entry.strVolumeGuidPath.empty()) {
            // A stable made-up identity: same disk and start, same name across runs.
            v.entry.strVolumeGuidPath =
                GuidPathOf(FormatGuid(0x52564400u | static_cast<uint32_t>(v.entry.nDiskNumber & 0xFF), 0, 0,
                                      static_cast<uint16_t>(v.entry.dwPartitionNumber), v.entry.qwStartSector));
        }
        // A dosname= given in the table is kept as written.
        if (v.entry.strDosDeviceName.empty())
            v.entry.strDosDeviceName = "\\Device\\HarddiskVolume" + std::to_string(nVolumeIndex);
        // An explicit fs=, even an empty one, is left alone; otherwise the host mount holding the
        // folder supplies the type.
        if (!v.bFsGiven && v.entry.strFileSystem.empty() && !v.entry.strMountFolder.empty()) {
            MountRec m;
            if (FindMountOf(v.entry.strMountFolder, &m))
                v.entry.strFileSystem = m.strFsType;
        }
        all.push_back(v);
    }
    // Replaces the list with floppies first, then the sorted volumes, matching the order noted on
    // Table::volumes.
    pTable->volumes = all;
}

// Picks one of three sources. RAVENDO_DEVICE_TABLE names a table file. Otherwise RAVENDO_DISKS
// gives a colon list of device paths; otherwise the machine's disks from /sys are used. The last
// two get their volumes from the host through AddSysVolumes. Every call returns a new Table.
std::shared_ptr<const Table> LoadTable()
{
    // Static and atomic because ReloadDiskTable runs LoadTable outside g_tableMutex; two loads at
    // once still get distinct generations.
    static std::atomic<uint64_t> s_qwGenerations{0};
    auto pTable = std::make_shared<Table>();
    // Taken before anything can fail, so even an error table has its own generation.
    pTable->qwGeneration = ++s_qwGenerations;
    const char* pszTable = getenv("RAVENDO_DEVICE_TABLE");
    if (pszTable && *pszTable) {
        std::string strFile = pszTable;
        std::ifstream in(strFile);
        if (!in) {
            pTable->strError = strFile + ": cannot read the device table (" + strerror(errno) + ")";
        } else {
            std::stringstream ss;
            ss << in.rdbuf();
            try {
                CTableParser parser(strFile, pTable.get());
                parser.Parse(ss.str());
            } catch (const ParseError& e) {
                pTable->strError = e.strText;
            }
        }
        // The partly filled table is replaced by an empty one that keeps only the error and the
        // generation.
        if (!pTable->strError.empty()) {
            // A broken test table must not turn into the machine's own disks: no disks at all.
            std::string strError = pTable->strError;
            const uint64_t qwGeneration = pTable->qwGeneration;
            pTable = std::make_shared<Table>();
            pTable->strError = strError;
            pTable->qwGeneration = qwGeneration;
            fprintf(stderr, "disk table: %s\n", strError.c_str());
            return pTable;
        }
        FinishVolumes(pTable.get());
        return pTable;
    }

    std::vector<std::string> paths;
    const char* pszDisks = getenv("RAVENDO_DISKS");
    if (pszDisks && *pszDisks) {
        std::string s = pszDisks;
        size_t nPos = 0;
        // Splits on ':'. "/dev/sda::/dev/sdb:" gives two paths; the <= lets a last segment after
        // the final colon be read.
        while (nPos <= s.size()) {
            size_t nColon = s.find(':', nPos);
            std::string p = s.substr(nPos, nColon == std::string::npos ? std::string::npos : nColon - nPos);
            if (!p.empty())
                paths.push_back(p); // "a::b" is a slip, not an empty drive
            if (nColon == std::string::npos)
                break;
            nPos = nColon + 1;
        }
    } else {
        paths = ListMachineDisks();
    }
    // Extra disks beyond kMaxPhysicalDrives are dropped from the end of the list.
    if (paths.size() > static_cast<size_t>(kMaxPhysicalDrives))
        paths.resize(kMaxPhysicalDrives);
    // Mounts and labels are read once and shared by every disk's AddSysVolumes call.
    std::vector<MountRec> mounts = ReadMounts();
    std::map<std::string, std::string> labels = ReadLabelsByDeviceName();
    for (size_t i = 0; i < paths.size(); ++i) {
        DriveRec d;
        d.strPath = paths[i];
        pTable->disks.push_back(d);
        // The disk number passed on is the path's index, matching its place in pTable->disks.
        AddSysVolumes(static_cast<int>(i), paths[i], mounts, labels, &pTable->volumes);
    }
    FinishVolumes(pTable.get());
    return pTable;
}

// Guards g_pTable only; CurrentTable also loads under it, so the first load happens once.
std::mutex g_tableMutex;
std::shared_ptr<const Table> g_pTable;

} // namespace

using namespace disktable;

namespace disktable {

// ----- small text helpers ----------------------------------------------------------------------------

std::string ReadSmallFile(const std::string& strPath)
{
    // An unreadable file and an empty file both give an empty string.
    std::ifstream in(strPath);
    if (!in)
        return std::string();
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TrimNewline(std::string str)
{
    // Strips every trailing '\n' and '\r', so "sda\r\n" becomes "sda".
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

bool ParseUnsigned(const std::string& strText, uint64_t* pValue)
{
    // strtoull would accept a sign or leading spaces and wrap "-1" to its maximum; these are
    // refused before it runs.
    if (strText.empty() || strText[0] == '-' || strText[0] == '+' || isspace((unsigned char)strText[0]))
        return false;
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long v = strtoull(strText.c_str(), &pEnd, 0);
    // The whole text must be consumed: "12k" and a bare "0x" fail.
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0')
        return false;
    // strtoull with base 0 would read "010" as octal; the table means decimal there.
    if (strText.size() > 1 && strText[0] == '0' && strText[1] != 'x' && strText[1] != 'X') {
        errno = 0;
        v = strtoull(strText.c_str(), &pEnd, 10);
        if (errno != 0 || *pEnd != '\0')
            return false;
    }
    *pValue = v;
    return true;
}

// ASCII case folding via tolower, byte by byte; lengths must match first.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

bool StartsWithNoCase(const std::string& str, const std::string& strPrefix)
{
    // Takes the prefix's length from str, so "\\?\volume{..." matches the prefix "\\?\Volume".
    return str.size() >= strPrefix.size() && EqualsNoCase(str.substr(0, strPrefix.size()), strPrefix);
}

char UpperLetter(char ch)
{
    if (ch >= 'a' && ch <= 'z')
        return static_cast<char>(ch - 'a' + 'A');
    return ch;
}

bool IsLetter(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// Lower-case hex with the node cut to its low 48 bits, so FormatGuid(1, 0, 0, 0, 0x1234) gives
// "{00000001-0000-0000-0000-000000001234}".
std::string FormatGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint64_t qwNode)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "{%08x-%04x-%04x-%04x-%012llx}", d1, d2, d3, d4,
             static_cast<unsigned long long>(qwNode & 0xFFFFFFFFFFFFull));
    return sz;
}

bool IsGuidText(const std::string& s)
{
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (s.size() != 38 || s.front() != '{' || s.back() != '}')
        return false;
    // Dashes at 9, 14, 19 and 24 split the 8-4-4-4-12 groups; any other inner character must be a
    // hex digit of either case.
    for (size_t i = 1; i < 37; ++i) {
        bool bDash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (bDash ? s[i] != '-' : !isxdigit((unsigned char)s[i]))
            return false;
    }
    return true;
}

std::string GuidPathOf(const std::string& strGuid)
{
    return "\\\\?\\Volume" + strGuid + "\\";
}

// "\040"-style escapes of /proc/self/mountinfo and "\x20" of /dev/disk/by-label.
std::string UnescapeName(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs exactly three octal digits: "\040" becomes a space. A backslash that starts no
        // escape is copied as is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && isxdigit((unsigned char)s[i + 2]) &&
                   isxdigit((unsigned char)s[i + 3])) {
            // "\x20" becomes a space; i then skips the three escape characters after the
            // backslash.
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Loads under the lock on first use. The shared pointer keeps a table alive for its holder after
// ReloadDiskTable installs another.
std::shared_ptr<const Table> CurrentTable()
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (!g_pTable)
        g_pTable = LoadTable();
    return g_pTable;
}

// Returns the first volume with that letter, upper-cased first, or null.
const VolumeRec* FindVolumeByLetter(const Table& table, char chLetter)
{
    chLetter = UpperLetter(chLetter);
    for (const VolumeRec& v : table.volumes)
        if (v.entry.chDriveLetter == chLetter)
            return &v;
    return nullptr;
}

// Adds the trailing backslash when it is missing, so "\\?\Volume{...}" and "\\?\Volume{...}\" find
// the same volume; the comparison ignores case.
const VolumeRec* FindVolumeByGuidPath(const Table& table, std::string strPath)
{
    if (strPath.empty() || strPath.back() != '\\')
        strPath.push_back('\\');
    for (const VolumeRec& v : table.volumes)
        if (EqualsNoCase(v.entry.strVolumeGuidPath, strPath))
            return &v;
    return nullptr;
}

// A lower-case letter matches too; null when no floppy has it.
const DriveRec* FindFloppy(const Table& table, char chLetter)
{
    for (const DriveRec& f : table.floppies)
        if (f.chLetter == UpperLetter(chLetter))
            return &f;
    return nullptr;
}

} // namespace disktable

// ----- the table -------------------------------------------------------------------------------------

bool ReloadDiskTable(std::string* pstrError)
{
    // Loads outside the lock so that slow host probing does not block CurrentTable callers, then
    // swaps the pointer. A failed load still installs its empty error table.
    std::shared_ptr<const Table> pTable = LoadTable();
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_pTable = pTable;
    }
    // On success the caller's string is set to empty.
    if (pstrError)
        *pstrError = pTable->strError;
    return pTable->strError.empty();
}

std::string DiskTableError()
{
    // Empty while the table in force loaded without error.
    return CurrentTable()->strError;
}

int GetPhysicalDriveCount()
{
    // A broken test table gives 0.
    return static_cast<int>(CurrentTable()->disks.size());
}

std::string GetPhysicalDrivePath(int nDiskNumber)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    // An out-of-range number gives an empty path.
    if (nDiskNumber < 0 || nDiskNumber >= static_cast<int>(pTable->disks.size()))
        return std::string();
    return pTable->disks[nDiskNumber].strPath;
}

} // namespace rvdplat

// C entry point for ReloadDiskTable. It returns whether the load succeeded and copies the error
// message into the caller's buffer.
extern "C" __attribute__((visibility("default"))) bool RvdReloadDiskTable(char* pszError, size_t nErrorBytes)
{
    std::string strError;
    const bool bRead = rvdplat::ReloadDiskTable(&strError);
    if (pszError != nullptr && nErrorBytes > 0) {
        // Truncates to fit and always terminates; with a null buffer or zero bytes nothing is
        // written.
        const size_t nCopy = std::min(strError.size(), nErrorBytes - 1);
        memcpy(pszError, strError.data(), nCopy);
        pszError[nCopy] = 0;
    }
    return bRead;
}
