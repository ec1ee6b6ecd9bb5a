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
    PFN_NEW_RAW_FILE_ANALYSER Factories[2]; // in the order they join the list
};

// A row's "None": the type brings no analyser.
constexpr PFN_NEW_RAW_FILE_ANALYSER NewNone = nullptr;

// The analysers that a selected type number brings into the list, made from the one list of
// built-in types.
#define RVD_TYPE_ROW(number, EXT, description, analyser, thenAnalyser) {number, {New##analyser, New##thenAnalyser}},
const FILE_TYPE_ROW s_TypeRows[] = {{FILE_TYPE_RAW, {nullptr, nullptr}}, RVD_BUILTIN_FILE_TYPES(RVD_TYPE_ROW)};
#undef RVD_TYPE_ROW

static_assert(sizeof(s_TypeRows) / sizeof(s_TypeRows[0]) == FILE_TYPE_BUILTIN_LAST + 1, "one row per built-in type");

// The two lists checked against each other by class name (a factory's address is no constant the
// compiler may compare): the full list is the analysers the type list names, each once, and the
// custom analyser, which no built-in type names.
#define RVD_ANALYSER_NAME(Class) #Class,
constexpr const char* s_AnalyserNames[] = {RVD_RAW_FILE_ANALYSERS(RVD_ANALYSER_NAME)};
#undef RVD_ANALYSER_NAME
#define RVD_TYPE_ROW_NAMES(number, EXT, description, analyser, thenAnalyser) #analyser, #thenAnalyser,
constexpr const char* s_TypeRowNames[] = {RVD_BUILTIN_FILE_TYPES(RVD_TYPE_ROW_NAMES)};
#undef RVD_TYPE_ROW_NAMES
constexpr size_t kAnalyserNames = sizeof(s_AnalyserNames) / sizeof(s_AnalyserNames[0]);
constexpr size_t kTypeRowNames = sizeof(s_TypeRowNames) / sizeof(s_TypeRowNames[0]);
static_assert(kAnalyserNames == sizeof(s_AllAnalysers) / sizeof(s_AllAnalysers[0]), "one name per factory");

constexpr bool SameName(const char* pszA, const char* pszB)
{
    while (*pszA != '\0' && *pszA == *pszB) {
        ++pszA;
        ++pszB;
    }
    return *pszA == *pszB;
}

constexpr bool IsIn(const char* pszName, const char* const* ppszNames, size_t nNames)
{
    for (size_t i = 0; i < nNames; ++i) {
        if (SameName(pszName, ppszNames[i]))
            return true;
    }
    return false;
}

constexpr bool EveryNamedAnalyserIsListed()
{
    for (size_t i = 0; i < kTypeRowNames; ++i) {
        if (!SameName(s_TypeRowNames[i], "None") && !IsIn(s_TypeRowNames[i], s_AnalyserNames, kAnalyserNames))
            return false;
    }
    return true;
}

constexpr bool EveryListedAnalyserButTheCustomIsNamed()
{
    for (size_t i = 0; i < kAnalyserNames; ++i) {
        const bool bCustom = SameName(s_AnalyserNames[i], "CustomFileAnalyser");
        if (bCustom == IsIn(s_AnalyserNames[i], s_TypeRowNames, kTypeRowNames))
            return false;
        if (IsIn(s_AnalyserNames[i], s_AnalyserNames, i))
            return false;
    }
    return true;
}

static_assert(EveryNamedAnalyserIsListed(), "a type's analyser is missing from RVD_RAW_FILE_ANALYSERS");
static_assert(EveryListedAnalyserButTheCustomIsNamed(),
              "RVD_RAW_FILE_ANALYSERS lists a class twice, or one no built-in type names (the custom one aside)");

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
