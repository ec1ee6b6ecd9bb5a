/*
 * Takes an EXT4 file's bytes out of its inode record: first up to the block area's length, then,
 * unless the inode is a fast symlink, more from the inline value area, never more than ullSize in
 * all; false with a reason when the record no longer keeps its data inline.
 */
#include "InlineData.h"

#include <algorithm>

#include "ext2/ondisk/Ext2InlineData.h"
#include "ext2/ondisk/Ext2Layout.h"

namespace tessary {

bool ExtractInlineData(const uint8_t* pRecord, size_t nRecordBytes, uint64_t ullSize, std::vector<uint8_t>* pvecData,
                       std::string* pstrProblem)
{
    // Cleared first, so a false return leaves nothing for the caller to write.
    pvecData->clear();
    CExt2InlineData area;
    const bool bFastSymlink = CExt2InlineData::IsFastSymlink(pRecord, nRecordBytes);
    if (!area.Read(pRecord, nRecordBytes) ||
        ((rvd::LoadLE32(pRecord + ext2::kInFlags) & ext2::kFlagInlineData) == 0 && !bFastSymlink)) {
        *pstrProblem = "its inode no longer keeps its data in itself";
        return false;
    }
    // ullFirst never exceeds ullSize, so ullSize - ullFirst below cannot wrap.
    const uint64_t ullFirst = std::min<uint64_t>(ullSize, CExt2InlineData::kBlockAreaBytes);
    const uint8_t* pArea = pRecord + CExt2InlineData::kBlockAreaOffset;
    pvecData->assign(pArea, pArea + ullFirst);
    // A fast link's target lies in the block area alone.
    const uint64_t ullRest = bFastSymlink ? 0 : std::min<uint64_t>(ullSize - ullFirst, area.GetValueBytes());
    const uint8_t* pValue = pRecord + area.GetValueOffset();
    pvecData->insert(pvecData->end(), pValue, pValue + ullRest);
    return true;
}

} // namespace tessary
