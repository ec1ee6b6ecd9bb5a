/*
 * Fills and stores the properties of a carved file: its name, its size, and its sector runs kept
 * in packed form. Save writes them as one little-endian record, and Load reads the fields back in
 * the same order.
 */
#include "RAWFileProperties.h"

#include <cstring>

#include "DataRunList.h"
#include "DataStreamIO.h"
#include "IStorageDevice.h"
#include "RawFileInfo.h"

CRAWFileProperties* CRAWFileProperties::Create()
{
    return new CRAWFileProperties();
}

void CRAWFileProperties::SetFileName(const char* pszName)
{
    if (pszName == nullptr)
        ClearName();
    else
        AssignName(pszName, strnlen(pszName, RAW_FILE_NAME_MAX));
}

int32_t CRAWFileProperties::SetRawFileInfo(const CRawFileInfo* pInfo)
{
    if (pInfo == nullptr)
        return 0;
    SetRun(pInfo->GetStartSector(), pInfo->GetSize());
    return 1;
}

void CRAWFileProperties::SetRun(uint64_t ullStartSector, uint64_t ullSize)
{
    m_ullSize = ullSize;
    CRAWDataRunList runs;
    // The sector count is rounded up. For example, 1025 bytes gives 2 + 1 = 3 sectors, and a size
    // of 0 gives a run of 0 sectors.
    runs.AddRun(ullStartSector, ullSize / STORAGE_UNIT_BYTES + (ullSize % STORAGE_UNIT_BYTES != 0 ? 1 : 0));
    PackRuns(&runs);
}

void CRAWFileProperties::SetRuns(uint64_t ullSize, CRAWDataRunList* pRuns)
{
    m_ullSize = ullSize;
    PackRuns(pRuns);
}

BOOL CRAWFileProperties::Save(IDataStream* pWriter)
{
    using namespace DataStreamIO;
    if (pWriter == nullptr)
        return FALSE;
    // Without a name the record still holds a terminated empty one, so a reader never meets a
    // name of length 0.
    const uint8_t nNameLength = static_cast<uint8_t>(HasName() ? m_nNameLength + 1 : 1);
    if (!WriteLE(pWriter, nNameLength) || !WriteBytes(pWriter, GetName(), nNameLength) ||
        !WriteLE(pWriter, m_ullSize) || !WriteLE(pWriter, m_nAttributes) || !WriteLE(pWriter, m_nStatus))
        return FALSE;
    return SavePackedRuns(pWriter);
}

BOOL CRAWFileProperties::Load(IDataStream* pReader)
{
    using namespace DataStreamIO;
    if (pReader == nullptr)
        return FALSE;
    uint8_t nNameLength = 0;
    if (!ReadLE(pReader, nNameLength))
        return FALSE;
    char* pszName = nullptr;
    // A stored length of 0 means the record holds no name.
    if (nNameLength != 0) {
        pszName = AllocBuffer(nNameLength);
        if (!ReadBytes(pReader, pszName, nNameLength)) {
            FreeBuffer(pszName);
            return FALSE;
        }
        // The stored terminator is not trusted.
        pszName[nNameLength - 1] = 0;
    }
    uint64_t ullSize = 0;
    uint16_t nAttributes = 0;
    uint8_t nStatus = 0;
    PACKED_DATA_RUNS* pRuns = nullptr;
    // Every field is read into locals first, so a short record leaves the object unchanged; the
    // name buffer is freed on that path.
    if (!ReadLE(pReader, ullSize) || !ReadLE(pReader, nAttributes) || !ReadLE(pReader, nStatus) ||
        (pRuns = LoadPackedDataRuns(pReader)) == nullptr) {
        FreeBuffer(pszName);
        return FALSE;
    }
    // The length kept is without the terminator, as the stored one counts it.
    AdoptName(pszName, static_cast<uint16_t>(nNameLength != 0 ? nNameLength - 1 : 0));
    // The loaded runs are handed over only after every read has succeeded.
    AdoptPackedRuns(pRuns);
    m_ullSize = ullSize;
    m_nAttributes = nAttributes;
    m_nStatus = nStatus;
    ResetSelection();
    return TRUE;
}
