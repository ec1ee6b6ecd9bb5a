// The image rvd-bench scans: whether it can be scanned at all, whether it was cut short, its plain
// read, and the device table that serves it as a failing disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BenchOptions.h"

namespace rvdbench {

// Bytes read from the start of the image to its end, in reads of buffer's size.
uint64_t ReadWhole(const std::string& strImage, std::vector<uint8_t>& buffer);

// Why the image cannot be scanned at all (empty, a folder, smaller than a sector, unreadable), or
// empty when it can; *pullBytes is its size.
std::string ImageProblem(const std::string& strImage, uint64_t* pullBytes);

// How the image's partition table reaches past its end, or the image ends inside a sector; empty
// when all fits.
std::string TruncationProblem(const std::string& strImage, uint64_t ullBytes);

// Serves strImage as disk 0 of a device table in strTemp with the failing sectors of --bad and
// the wait of --fail-delay; false when the table cannot be written.
bool UseFailingTable(const std::string& strTemp, const std::string& strImage, const OPTIONS& options);

} // namespace rvdbench
