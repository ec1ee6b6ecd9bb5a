/*
 * Tests the rvdplat module helpers. ModuleSearchFolders returns RAVENDO_MODULE_DIR alone when it
 * is set and not empty. Otherwise it returns the folder of the file holding an anchor address,
 * then the program's folder, listed once when they are the same. OpenSharedModule tries
 * lib<name>.so in each folder in order and joins one reason per folder with "; ".
 * OpenSharedModuleWithSymbol also looks up a symbol and closes the module again when the symbol is
 * missing. Test modules are expected in rvdtest::OutputDir().
 */
#include "SharedModule.h"

#include "ScopedEnv.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string ProgramFolderForTest()
{
    char szExe[PATH_MAX];
    // readlink does not add a terminator, so the buffer is one byte short of full and the returned
    // length is used. Failure gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n <= 0)
        return std::string();
    const std::string strExe(szExe, static_cast<size_t>(n));
    // Keeps the trailing slash, so "/a/b/test" becomes "/a/b/", matching the folder form the
    // helpers return.
    return strExe.substr(0, strExe.rfind('/') + 1);
}

std::string OutputFolder()
{
    return rvdtest::OutputDir() + "/";
}

bool IsLoaded(const std::string& strPath)
{
    // With RTLD_NOLOAD, dlopen returns a handle only for a library already loaded and loads
    // nothing. dlclose drops the reference this call added.
    void* h = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

} // namespace

TEST(SharedModuleFolders, EnvironmentFolderAloneWhenSet)
{
    // The set folder comes back with a '/' appended, while the anchor is ignored.
    rvdtest::CScopedEnv dir("RAVENDO_MODULE_DIR", "/some/where");
    EXPECT_EQ(std::vector<std::string>{"/some/where/"},
              rvdplat::ModuleSearchFolders(reinterpret_cast<const void*>(&ProgramFolderForTest)));
    // Empty counts as not set.
    rvdtest::CScopedEnv empty("RAVENDO_MODULE_DIR", "");
    // An empty value behaves as unset, so with no anchor only the program folder is left.
    EXPECT_EQ(std::vector<std::string>{ProgramFolderForTest()}, rvdplat::ModuleSearchFolders(nullptr));
}

TEST(SharedModuleFolders, OwnFolderThenProgramFolder)
{
    rvdtest::CScopedEnv dir("RAVENDO_MODULE_DIR", nullptr);
    const std::string strProgram = ProgramFolderForTest();
    ASSERT_FALSE(strProgram.empty());

    // Code of the program itself: its folder once.
    EXPECT_EQ(std::vector<std::string>{strProgram},
              rvdplat::ModuleSearchFolders(reinterpret_cast<const void*>(&ProgramFolderForTest)));
    // No anchor: the program's folder alone.
    EXPECT_EQ(std::vector<std::string>{strProgram}, rvdplat::ModuleSearchFolders(nullptr));

    // Code of a library in another folder (the C library): that folder first.
    void* hLibc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    // libc is already loaded in any process, so NOLOAD finds it and getpid gives an address inside
    // it.
    ASSERT_NE(nullptr, hLibc);
    const void* pInLibc = dlsym(hLibc, "getpid");
    ASSERT_NE(nullptr, pInLibc);
    const std::vector<std::string> folders = rvdplat::ModuleSearchFolders(pInLibc);
    dlclose(hLibc);
    // The two entries are libc's own folder, where libc.so.6 must exist, followed by the program
    // folder.
    ASSERT_EQ(2u, folders.size());
    EXPECT_NE(strProgram, folders[0]);
    EXPECT_EQ('/', folders[0].back());
    EXPECT_EQ(0, access((folders[0] + "libc.so.6").c_str(), F_OK)) << folders[0];
    EXPECT_EQ(strProgram, folders[1]);
}

TEST(SharedModuleOpen, MissingOrBrokenModuleListsEveryFolderTried)
{
    rvdtest::CTempDir empty, broken;
    // A file that exists but is no object file makes the error name that path with its load
    // failure.
    std::ofstream(broken.File("libRvdBroken.so")) << "not an object file";

    std::string strError;
    EXPECT_EQ(nullptr, rvdplat::OpenSharedModule("RvdNowhere", {empty.Path() + "/", OutputFolder()}, &strError));
    EXPECT_EQ(empty.File("libRvdNowhere.so") + " does not exist; " + OutputFolder() + "libRvdNowhere.so does not exist",
              strError);

    strError.clear();
    EXPECT_EQ(nullptr, rvdplat::OpenSharedModule("RvdBroken", {empty.Path() + "/", broken.Path() + "/"}, &strError));
    // The empty folder's reason comes first, at position 0, which shows the folders are tried in
    // order.
    EXPECT_EQ(0u, strError.find(empty.File("libRvdBroken.so") + " does not exist; ")) << strError;
    // The search starts at 1, so the match cannot be the first reason, which names the empty
    // folder.
    EXPECT_NE(std::string::npos, strError.find(broken.File("libRvdBroken.so"), 1)) << strError;

    strError.clear();
    EXPECT_EQ(nullptr, rvdplat::OpenSharedModule("RvdNowhere", {}, &strError));
    // An empty folder list gives its own message instead of an empty string.
    EXPECT_EQ("no module folder is known", strError);
}

TEST(SharedModuleOpen, FirstFolderHoldingTheModuleWinsAndItsSymbolIsFound)
{
    rvdtest::CTempDir empty;
    std::string strError;
    void* pfnCreate = nullptr;
    void* hModule = rvdplat::OpenSharedModuleWithSymbol(
        "RvdPlatformFactoryModule", {empty.Path() + "/", OutputFolder()}, "CreateInstance", &pfnCreate, &strError);
    ASSERT_NE(nullptr, hModule) << strError;
    ASSERT_NE(nullptr, pfnCreate);
    // A later lookup by name gives the same address as the one returned on open.
    EXPECT_EQ(pfnCreate, rvdplat::FindModuleSymbol(hModule, "CreateInstance"));
    EXPECT_EQ(nullptr, rvdplat::FindModuleSymbol(hModule, "NotAFactory"));
    // Calling the factory must yield an object.
    EXPECT_NE(nullptr, reinterpret_cast<void* (*)()>(pfnCreate)());
    rvdplat::CloseSharedModule(hModule);
    // Closing must unload the module, which only holds if nothing else keeps it loaded.
    EXPECT_FALSE(IsLoaded(OutputFolder() + "libRvdPlatformFactoryModule.so"));
}

TEST(SharedModuleOpen, ModuleWithoutTheSymbolIsClosedAgain)
{
    const std::string strPath = OutputFolder() + "libRvdPlatformNoFactoryModule.so";
    // Not loaded beforehand, so the final check shows that the failed open closed it again.
    ASSERT_FALSE(IsLoaded(strPath));
    std::string strError;
    void* pfnCreate = nullptr;
    EXPECT_EQ(nullptr, rvdplat::OpenSharedModuleWithSymbol("RvdPlatformNoFactoryModule", {OutputFolder()},
                                                           "CreateInstance", &pfnCreate, &strError));
    EXPECT_EQ(nullptr, pfnCreate);
    // The error gives the full path, then "has no", then the symbol name.
    EXPECT_EQ(strPath + " has no CreateInstance", strError);
    EXPECT_FALSE(IsLoaded(strPath));
}
