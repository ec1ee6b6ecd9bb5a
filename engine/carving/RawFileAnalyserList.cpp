#include "RawFileAnalyserList.h"

#include "FileTypeId.h"
#include "RawFileAnalyserFactories.h"

namespace {

// Every analyser class once, in the order of the full list.
#define RVD_ANALYSER_FACTORY(Class) &New##Class,
const PFN_NEW_RAW_FILE_ANALYSER s_AllAnalysers[] = {RVD_RAW_FILE_ANALYSERS(RVD_ANALYSER_FACTORY)};
#undef RVD_ANALYSER_FACTORY

struct FILE_TYPE_ROW {
    int32_t nType;
    PFN_NEW_RAW_FILE_ANALYSER Factories[2];  // in the order they join the list
};

// A row's "None": the type brings no analyser.
constexpr PFN_NEW_RAW_FILE_ANALYSER NewNone = nullptr;

// The analysers that a selected type number brings into the list, made from the one list of
// built-in types.
#define RVD_TYPE_ROW(number, EXT, description, analyser, thenAnalyser) {number, {New##analyser, New##thenAnalyser}},
const FILE_TYPE_ROW s_TypeRows[] = {
    {FILE_TYPE_RAW, {nullptr, nullptr}},
    RVD_BUILTIN_FILE_TYPES(RVD_TYPE_ROW)
};
#undef RVD_TYPE_ROW

static_assert(sizeof(s_AllAnalysers) / sizeof(s_AllAnalysers[0]) == 48, "47 format analysers and the custom one");
static_assert(sizeof(s_TypeRows) / sizeof(s_TypeRows[0]) == FILE_TYPE_BUILTIN_LAST + 1, "one row per built-in type");

void AppendNew(PFN_NEW_RAW_FILE_ANALYSER pfnNew, CRawFileAnalyserList& list)
{
    if (pfnNew == nullptr)
        return;
    if (IRawFileAnalyser* pAnalyser = pfnNew())
        list.push_back(pAnalyser);
}

} // namespace

CRawFileAnalyserList::~CRawFileAnalyserList()
{
    DeleteAll();
}

void CRawFileAnalyserList::DeleteAll()
{
    for (IRawFileAnalyser* pAnalyser : *this)
        delete pAnalyser;
    clear();
}

IRawFileAnalyser* CRawFileAnalyserList::FindByFileType(int32_t nGroup) const
{
    for (IRawFileAnalyser* pAnalyser : *this) {
        if (pAnalyser->m_nFileType == nGroup)
            return pAnalyser;
    }
    return nullptr;
}

CRawFileAnalyserList& GetRawFileAnalyserList()
{
    static CRawFileAnalyserList* s_pList = [] {
        static CRawFileAnalyserList list;
        AddAllRawFileAnalysers(list);
        return &list;
    }();
    return *s_pList;
}

void AddAllRawFileAnalysers(CRawFileAnalyserList& list)
{
    for (PFN_NEW_RAW_FILE_ANALYSER pfnNew : s_AllAnalysers)
        AppendNew(pfnNew, list);
}

void CreateRawFileAnalyser(int32_t nType, CRawFileAnalyserList& list)
{
    if (!IsBuiltinFileType(nType)) {
        AppendNew(&NewCustomFileAnalyser, list);
        return;
    }
    for (PFN_NEW_RAW_FILE_ANALYSER pfnNew : s_TypeRows[nType].Factories)
        AppendNew(pfnNew, list);
}

void RebuildRawFileAnalyserList(CRawFileAnalyserList& list, const std::vector<int32_t>* pTypes)
{
    list.DeleteAll();
    if (pTypes == nullptr)
        return;
    for (int32_t nType : *pTypes)
        CreateRawFileAnalyser(nType, list);
}
