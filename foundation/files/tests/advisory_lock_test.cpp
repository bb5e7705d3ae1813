#include "jorvo/files/advisory_lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "jorvo_test/temp_folder.hpp"

namespace {

using jorvo::files::AdvisoryLock;
using Outcome = AdvisoryLock::Outcome;

// One holder at a time; the lock is free again once its holder goes, and a
// path it cannot open is told apart from a lock someone else holds.
TEST(AdvisoryLock, OneHolderAtATimeAndItsFailuresByStep) {
    jorvo_test::TempFolder folder;
    const std::filesystem::path path = folder.path() / "held.lock";
    std::optional<AdvisoryLock> first{std::in_place, path, 0600};
    ASSERT_EQ(first->outcome(), Outcome::held);
    EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        const AdvisoryLock second(path, 0600);
        EXPECT_EQ(second.outcome(), Outcome::in_use);
    }
    first.reset();
    EXPECT_EQ(AdvisoryLock(path, 0600).outcome(), Outcome::held) << "free once its holder went";

    const AdvisoryLock missing(folder.path() / "no-folder" / "x.lock", 0600);
    EXPECT_EQ(missing.outcome(), Outcome::open_failed);
    EXPECT_EQ(missing.error(), ENOENT);
    std::filesystem::create_symlink(path, folder.path() / "link.lock");
    const AdvisoryLock linked(folder.path() / "link.lock", 0600);
    EXPECT_EQ(linked.outcome(), Outcome::open_failed) << "never through a symbolic link";
    EXPECT_EQ(linked.error(), ELOOP);
}

} // namespace
