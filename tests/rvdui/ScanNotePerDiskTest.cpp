// What a scan could not read is told for the disk that has it and no other: disk 0 (the FAT16
// fixture) with its root folder unreadable, disk 1 (the FAT32 fixture) sound. The quick scan of
// disk 0 from the window says which disk and which folder; a later scan of disk 1 in the same
// run says nothing of disk 0, though every reader of disk 0 in the process still remembers it,
// and its result page shows no such note.
#include <dlfcn.h>

#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <fstream>

#include "BuildTreePage.h"
#include "DiskTable.h"
#include "EnumDiskPage.h"
#include "RvdUiTestSupport.h"
#include "ScanOutcome.h"
#include "ScanWizards.h"
#include "TestSupport.h"

using namespace rvduitest;

namespace {

// Every copy of the disk table in this process reads the environment again.
void ReloadTables()
{
    rvdplat::ReloadDiskTable();
    if (void* hEngine = dlopen("libRvdEngine.so", RTLD_NOW | RTLD_NOLOAD)) {
        auto pfnReload = reinterpret_cast<decltype(&RvdReloadDiskTable)>(dlsym(hEngine, "RvdReloadDiskTable"));
        char szError[512] = {};
        EXPECT_TRUE(pfnReload != nullptr && pfnReload(szError, sizeof(szError))) << szError;
        dlclose(hEngine);
    }
}

// Quick scan of the volume on disk dwDisk through the Quick Scan wizard; the boxes it showed.
QStringList QuickScanDisk(DWORD dwDisk)
{
    CQuickScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pRow = nullptr;
    for (QTreeWidgetItemIterator it(pTree); *it && pRow == nullptr; ++it) {
        PARTITION_INFO_EX* pPart = (*it)->data(0, Qt::UserRole).value<PARTITION_INFO_EX*>();
        if (pPart != nullptr && pPart->dwDiskNumber == dwDisk && pPart->dwFileSystem != FILE_SYSTEM_UNALLOCATED)
            pRow = *it;
    }
    EXPECT_NE(nullptr, pRow) << "a volume of disk " << dwDisk;
    if (pRow == nullptr)
        return {};
    pTree->setCurrentItem(pRow);
    pRow->setSelected(true);
    emit pTree->itemClicked(pRow, 1);
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    EXPECT_EQ(0, GetLastScanOutcome().nResult) << watcher.Texts().join("|").toStdString();
    return watcher.Texts();
}

TEST(ScanNotePerDisk, TheNoteIsTheScannedDisksOnly)
{
    const std::string strFat16 = rvdtest::FixturePath("fat16.img");
    const std::vector<uint8_t> vecBoot = rvdtest::ReadFileBytes(strFat16);
    ASSERT_GE(vecBoot.size(), 512u);
    // The root folder's first two sectors: after the reserved sectors and the FATs.
    const uint64_t ullRoot =
        (vecBoot[14] | (vecBoot[15] << 8)) + uint64_t(vecBoot[16]) * (vecBoot[22] | (vecBoot[23] << 8));
    rvdtest::CTempDir dir;
    const std::string strTable = dir.File("devices.table");
    std::ofstream(strTable) << "disk " << strFat16 << "\ndisk " << rvdtest::FixturePath("fat32.img") << "\nbad 0 "
                            << ullRoot << " " << ullRoot + 2 << "\n";
    const QByteArray abyOld = qgetenv("RAVENDO_DEVICE_TABLE");
    qputenv("RAVENDO_DEVICE_TABLE", QByteArray::fromStdString(strTable));
    ReloadTables();

    const QStringList listFirst = QuickScanDisk(0);
    const QString strNote = GetLastScanOutcome().strUnreadSectorNote;
    EXPECT_TRUE(strNote.startsWith("Disk 0")) << strNote.toStdString();
    EXPECT_TRUE(strNote.contains("2 sectors in 1 stretch")) << strNote.toStdString();
    EXPECT_TRUE(strNote.contains("the root folder of")) << strNote.toStdString();
    EXPECT_TRUE(listFirst.join("|").contains("Disk 0")) << listFirst.join("|").toStdString();

    const QStringList listSecond = QuickScanDisk(1);
    EXPECT_TRUE(GetLastScanOutcome().strUnreadSectorNote.isEmpty())
        << GetLastScanOutcome().strUnreadSectorNote.toStdString();
    EXPECT_FALSE(listSecond.join("|").contains("could not be read")) << listSecond.join("|").toStdString();
    CBuildTreePage page(nullptr, false);
    page.Initialize();
    EXPECT_TRUE(page.labelScanNote->text().isEmpty()) << page.labelScanNote->text().toStdString();

    if (abyOld.isEmpty())
        qunsetenv("RAVENDO_DEVICE_TABLE");
    else
        qputenv("RAVENDO_DEVICE_TABLE", abyOld);
    ReloadTables();
}

} // namespace
