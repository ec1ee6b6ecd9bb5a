// What the last scan could not read of its disks: for each disk with sectors that would not
// read (and were read as zeros), one line that names the disk, says how many sectors in how many
// stretches, and what that costs the results. The scan driver writes it when a scan ends; the
// log and the program's message at the end of the scan (IDelvar::GetUnreadSectorNote) read it.
#pragma once

#include <cstdint>
#include <string>

void ClearUnreadSectorNote();
// Adds the line of the device strDevice ("Disk 0 (maker model)", "Drive A"); a device already
// noted is not added twice.
void AddUnreadSectors(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors);
// Every line noted since the last clear, each ended by '\n'; empty when none.
std::string GetUnreadSectorNote();

std::string FormatUnreadSectorLine(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors);
