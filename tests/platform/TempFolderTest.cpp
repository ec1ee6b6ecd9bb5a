/*
 * Checks that MakeTempFolder creates a new directory under the folder TMPDIR names, with or
 * without a trailing slash, or under /tmp when TMPDIR is unset. It also checks that the directory
 * is private to its owner, and that a TMPDIR naming a folder that does not exist gives an empty
 * string instead.
 */
#include "FolderProbe.h"

#include "ScopedEnv.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

// Temporary folders go where TMPDIR says (a trailing slash or none), else to /tmp; each is new and
// private to its owner.
TEST(TempFolder, MadeWhereTmpdirSays)
{
    rvdtest::CTempDir dir;
    // Both spellings of the same folder must give a parent path equal to dir.Path(), so a trailing
    // slash must not add an empty path component.
    for (const std::string& strTmpdir : {dir.Path(), dir.Path() + "/"}) {
        rvdtest::CScopedEnv env("TMPDIR", strTmpdir.c_str());
        const std::string strFolder = rvdplat::MakeTempFolder("rvd-test-");
        ASSERT_FALSE(strFolder.empty());
        EXPECT_EQ(std::filesystem::path(strFolder).parent_path(), std::filesystem::path(dir.Path()));
        // rfind with start position 0 can only match at the front, so a result of 0 means the
        // folder name begins with the prefix.
        EXPECT_EQ(std::filesystem::path(strFolder).filename().string().rfind("rvd-test-", 0), 0u) << strFolder;
        struct stat st {};
        ASSERT_EQ(stat(strFolder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the permission bits are compared: 0700 gives the owner read, write and search
        // access and gives no one else any access.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(rvdplat::MakeTempFolder("rvd-test-"), strFolder);
    }
    {
        rvdtest::CScopedEnv env("TMPDIR", nullptr);
        const std::string strFolder = rvdplat::MakeTempFolder("rvd-test-");
        ASSERT_FALSE(strFolder.empty());
        EXPECT_EQ(std::filesystem::path(strFolder).parent_path(), std::filesystem::path("/tmp"));
        std::filesystem::remove(strFolder);
    }
    {
        rvdtest::CScopedEnv env("TMPDIR", (dir.Path() + "/missing").c_str());
        // No fallback to /tmp is expected when TMPDIR is set but its folder is missing.
        EXPECT_EQ(rvdplat::MakeTempFolder("rvd-test-"), "");
    }
}

} // namespace
