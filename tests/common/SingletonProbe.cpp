/*
 * C-linkage functions that return the addresses of the CPubic singleton and its three shared
 * objects, so another library can compare them.
 */
#include "SingletonProbe.h"

#include "Pubic.h"

extern "C" {
const void* ProbeInstance()
{
    return &CPubic::Instance();
}
const void* ProbeIniParser()
{
    return &CPubic::GetIniParser();
}
const void* ProbeScanTypeFilter()
{
    return &CPubic::GetScanTypeFilter();
}
const void* ProbeGlobalAdvanceSettingData()
{
    return &CPubic::GetGlobalAdvanceSettingData();
}
}
