// What the result store's own source files share: the codes its operations return and the
// bound on the results of one scan.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corrand {

const int32_t STORE_OK = 0;
const int32_t STORE_FAILED = 1;      // bad argument, no such volume or record, database error
const int32_t STORE_UNAVAILABLE = 2; // no database at all
const int32_t STORE_END = 1;         // GetNextFiles: the listing is at its end

// A volume number fills the upper half of a key that SQLite keeps as a signed 64-bit integer;
// no scan comes near this many results.
const size_t MAX_VOLUMES = 0x10000;

} // namespace corrand
