// One FILE record that an NTFS tree builder keeps while it assembles a tree: where the record
// lies, its number, the folder its name points to, and the file's properties until a tree node
// takes them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EngineMemory.h"
#include "NTFSFileProperties.h"

class CNTFSFileRecordItem : public CEngineObject {
public:
    CNTFSFileRecordItem();
    // Deletes the properties unless a node took them.
    ~CNTFSFileRecordItem();
    CNTFSFileRecordItem(const CNTFSFileRecordItem&) = delete;
    CNTFSFileRecordItem& operator=(const CNTFSFileRecordItem&) = delete;

    // From a valid record: the directory flag, the number its header carries, and the parent of
    // $FILE_NAME instance 1 when it is 5 or more, else that of instance 0 when it is 5 or more,
    // else unknown. False for a record IsValidFileRecord refuses.
    bool SetFromRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector);

    // Hands the properties over (to a tree node); the item no longer owns them.
    CNTFSFileProperties* TakeProperties();

    // One item for each further name of the file (its hard links), owned by this one: the same
    // record, in the link's folder, with a copy of the properties under the link's name. Made
    // once the properties are complete; nothing without properties.
    void AddLinks(const CNTFSLinkNames& links);
    typedef std::vector<CNTFSFileRecordItem*, CEngineAllocator<CNTFSFileRecordItem*>> CLinkItems;
    // Null while the file has no further name.
    const CLinkItems* GetLinks() const { return m_pLinks; }

    int32_t m_bIsDirectory;
    uint64_t m_ullRecordSector;
    // ~0 while unknown.
    uint64_t m_ullParentNumber;
    CNTFSFileProperties* m_pProperties;
    // ~0 while unknown.
    uint64_t m_ullRecordNumber;

private:
    CLinkItems* m_pLinks;
};
