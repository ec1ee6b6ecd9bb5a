// How a file system lays out a file that carving takes from its first sector. By default a carved
// file lies in one piece from there; a file system whose files carry their own block maps inside
// their data (EXT2/EXT3 indirect blocks written between the data blocks) says, per file, which
// sectors hold the file's bytes in order, so that its length is measured on those bytes and its
// runs name them.
#pragma once

#include <cstdint>

class CRAWDataRunList;
class IStorageDevice;

class ICarvedFileLayout {
public:
    // A device that answers, from ullStartSector on, the bytes of the file carved there in order
    // (the sectors before it as the scanned device holds them); null when the file is taken in
    // one piece. Owned by the layout; valid until the next OpenFile.
    virtual IStorageDevice* OpenFile(uint64_t ullStartSector) = 0;
    // The runs, in sectors of the scanned device, of the first ullSize bytes of the file last
    // opened with a device.
    virtual void GetFileRuns(uint64_t ullSize, CRAWDataRunList* pRuns) = 0;

protected:
    ~ICarvedFileLayout() {}
};
