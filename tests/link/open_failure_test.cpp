/*
 * Checks the advice shown when a serial device fails to open. For a permission error it names the
 * device's group and says to log out and in again. Busy or would-block means another program holds
 * the port, and a missing node is reported as gone. Other errors get no advice, only an empty
 * string.
 */
#include "link/open_failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace haldra::link {
namespace {

TEST(OpenFailureAdvice, NamesTheCauseAndTheRemedy) {
    char pattern[] = "/tmp/haldra-open-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string device = folder + "/ttyUSB0";
    std::ofstream{device};
    // Owned by a group other than root, as serial devices are.
    if (::chown(device.c_str(), static_cast<uid_t>(-1), 20) != 0) {  // 20: dialout on Debian
        GTEST_SKIP() << "this user cannot hand a file to group dialout";
    }

    const std::string permission = OpenFailureAdvice(device, EACCES);
    EXPECT_NE(permission.find("group \"dialout\""), std::string::npos) << permission;
    EXPECT_NE(permission.find("log out and in again"), std::string::npos) << permission;
    EXPECT_NE(OpenFailureAdvice(device, EBUSY).find("in use by another program"),
              std::string::npos);
    EXPECT_NE(OpenFailureAdvice(device, EWOULDBLOCK).find("in use by another program"),
              std::string::npos);
    EXPECT_NE(OpenFailureAdvice(folder + "/gone", ENOENT).find("is gone"), std::string::npos);
    EXPECT_EQ(OpenFailureAdvice(device, EINVAL), "");
    ::unlink(device.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace haldra::link
