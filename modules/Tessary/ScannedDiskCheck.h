// Before anything of a result is read back: is the disk under the result's disk number (or the
// floppy in its drive) still the disk the scan read? The result store keeps what identified it
// (ResultStoreAccess.h, STORED_DISK_IDENTITY): its backing path, its size and hashes of a few
// sectors. Another disk that took the number (disks renumbered, or one removed and another
// added), a disk that is gone, or a disk written at those sectors since, gives a reason; the
// volume's files are then not read at all, since the same sectors of another disk hold other
// bytes. A sampled sector that cannot be read now is left out of the comparison: an unreadable
// sector on the right disk is handled, like any other, by the bad-sector handling.
//
// Results stored before disks were identified carry no identity: for them only the presence of
// the disk of that number is checked here (the volume is then found by its place and length as
// before), and *pstrCaution says so.
#pragma once

#include <string>

#include "ResultStoreAccess.h"

namespace tessary {

// Empty when the volume's files may be read; else why not, worded to follow "the files of
// volume N are not recovered: ". *pstrCaution (may be null) gets a remark when the disk could
// only be checked in part.
std::string CheckScannedDisk(const STORED_VOLUME& volume, std::string* pstrCaution);

} // namespace tessary
