// The result store's preview: the details of one record for the preview pane.
#include "ResultStore.h"

#include <cstring>

#include "ByteOrder.h"
#include "ResultStorePrivate.h"
#include "WideText.h"

namespace corrand {

int32_t CResultStore::BeginPreview(int32_t* pnReserved)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pnReserved != nullptr)
        *pnReserved = 0;
    return EnsureOpenLocked() ? STORE_OK : STORE_UNAVAILABLE;
}

int32_t CResultStore::GetFileInfo(DWORD dwRecord, FILE_DETAIL_INFO** ppInfo, DWORD dwVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (ppInfo == nullptr)
        return STORE_FAILED;
    *ppInfo = nullptr;
    NODE_ROW row;
    const int32_t nOpen = OpenRecordLocked(dwVolume, dwRecord, &row);
    if (nOpen != STORE_OK)
        return nOpen;
    if (!m_pPreview)
        m_pPreview.reset(new FILE_DETAIL_INFO);
    FILE_DETAIL_INFO* pInfo = m_pPreview.get();
    memset(pInfo, 0, sizeof(*pInfo));
    // The store's own fields: record, volume, the three times (u64 each) and status and flags.
    pInfo->dwStoreReserved00 = dwRecord;
    rvd::CopyWideText(pInfo->szName, row.strName);
    pInfo->dwStoreReserved20C = dwVolume;
    pInfo->ullSize = row.ullSize;
    for (int i = 0; i < 3; ++i)
        rvd::StoreLE64(pInfo->abyStoreReserved218 + 8 * i, row.aullTimes[i]);
    pInfo->wAttributes = row.wAttributes;
    pInfo->wStoreReserved232 = row.byStatus;
    pInfo->dwStoreReserved234 = row.dwFlags;
    *ppInfo = pInfo;
    return STORE_OK;
}

int32_t CResultStore::EndPreview()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pPreview.reset();
    return STORE_OK;
}

} // namespace corrand
