// Saving a file safely: what a save does to the file, its links and its mode; what it refuses and
// leaves as it was; that links planted in the folder turn nothing elsewhere; and the backups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/motion/motion_fixture.h"
#include "tests/support/read_file.h"
#include "tool/file_save.h"

namespace {

// Returns only the permission bits (07777), so the file type does not affect the comparison;
// returns 0 when stat fails, e.g. for a missing path.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// lstat, not stat, so the path itself is examined and a link is seen as a link even when its
// target is missing.
bool is_link(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted because directory_iterator gives no order, so whole lists can be compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileReplace, WritesTheFileTheNameStandsForOrRefusesAndLeavesItAsItWas) {
    struct Case {
        const char* name;
        // Makes the folder's files (d/ is the folder, o/ is elsewhere); returns the path saved.
        std::function<std::string(const TempDir&)> make;
        bool saved;
        const char* reason;  // part of the reason of a refusal
        std::function<void(const TempDir&)> check;
    };
    const Case cases[] = {
        {"a file of mode 0444 keeps its mode",
         [](const TempDir& t) {
             const std::string f = t.write("d/a.act", "old");
             // Read-only for everyone, yet the save must succeed and leave the mode at 0444.
             chmod(f.c_str(), 0444);
             return f;
         },
         true, "",
         [](const TempDir& t) {
             EXPECT_EQ(read_file(t.path("d/a.act")), "new");
             EXPECT_EQ(mode_of(t.path("d/a.act")), 0444u);
             EXPECT_EQ(names_in(t.path("d")), std::vector<std::string>{"a.act"});
         }},
        {"a file of mode 0640 keeps its mode",
         [](const TempDir& t) {
             const std::string f = t.write("d/a.act", "old");
             chmod(f.c_str(), 0640);
             return f;
         },
         true, "", [](const TempDir& t) { EXPECT_EQ(mode_of(t.path("d/a.act")), 0640u); }},
        {"a link is written through and stays a link",
         [](const TempDir& t) {
             t.write("o/real.act", "old");
             std::filesystem::create_directories(t.path("d"));
             // d/a.act points outside the folder, at o/real.act. The check expects the target
             // rewritten and no other file made in o.
             symlink(t.path("o/real.act").c_str(), t.path("d/a.act").c_str());
             return t.path("d/a.act");
         },
         true, "",
         [](const TempDir& t) {
             EXPECT_TRUE(is_link(t.path("d/a.act")));
             EXPECT_EQ(read_file(t.path("o/real.act")), "new");
             EXPECT_EQ(names_in(t.path("o")), std::vector<std::string>{"real.act"});
         }},
        {"a new name makes the file",
         [](const TempDir& t) {
             std::filesystem::create_directories(t.path("d"));
             return t.path("d/a.act");
         },
         true, "", [](const TempDir& t) { EXPECT_EQ(read_file(t.path("d/a.act")), "new"); }},
        {"a file with another hard link is refused",
         [](const TempDir& t) {
             const std::string f = t.write("d/a.act", "old");
             // b.act is a second name for the same file. The save is refused, so neither name's
             // contents change.
             link(f.c_str(), t.path("d/b.act").c_str());
             return f;
         },
         false, "hard link",
         [](const TempDir& t) {
             EXPECT_EQ(read_file(t.path("d/a.act")), "old");
             EXPECT_EQ(read_file(t.path("d/b.act")), "old");
             EXPECT_EQ(names_in(t.path("d")), (std::vector<std::string>{"a.act", "b.act"}));
         }},
        {"a link to nothing is refused",
         [](const TempDir& t) {
             std::filesystem::create_directories(t.path("d"));
             std::filesystem::create_directories(t.path("o"));
             // The link's target is never created, so a save that followed the link would leave a
             // file in o.
             symlink(t.path("o/none.act").c_str(), t.path("d/a.act").c_str());
             return t.path("d/a.act");
         },
         false, "link to nothing",
         [](const TempDir& t) {
             EXPECT_EQ(read_file(t.path("o/none.act")), "<missing>");
             EXPECT_TRUE(is_link(t.path("d/a.act")));
         }},
        {"a folder is refused",
         [](const TempDir& t) {
             // A folder stands at the file's name, and after the refusal it must still be the only
             // entry in d.
             std::filesystem::create_directories(t.path("d/a.act"));
             return t.path("d/a.act");
         },
         false, "no regular file", [](const TempDir& t) { EXPECT_EQ(names_in(t.path("d")), std::vector<std::string>{"a.act"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempDir for each case, so files made by one case never meet another.
        TempDir t;
        const std::string path = c.make(t);
        std::string reason;
        // reason is printed when the result is unexpected. For refusals, its text must also
        // contain the case's reason fragment.
        EXPECT_EQ(file_replace(path, "new", &reason), c.saved) << reason;
        if (!c.saved) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
        // The check runs whether or not the save went through, so refusals are also shown to leave
        // the files as they were.
        c.check(t);
    }
}

// Links planted at the names a save may write (the fixed temporary name an earlier writer used,
// every backup's name) and at a fresh name: nothing outside the folder is written or made.
TEST(FileReplace, LinksPlantedInTheFolderTurnNothingElsewhere) {
    TempDir t;
    const std::string file = t.write("d/a.act", "v0");
    const std::string victim = t.write("o/victim", "secret");
    // Each name listed becomes a link to victim, and a.act.3 a link to a file not yet made in o.
    // The six saves with backups below pass through these names.
    for (const char* name : {"a.act.new", "a.act.bak", "a.act.1", "a.act.2", "a.act.5"})
        symlink(victim.c_str(), t.path(std::string("d/") + name).c_str());
    symlink(t.path("o/made-by-a-save").c_str(), t.path("d/a.act.3").c_str());
    std::string old = "v0";
    // Each round saves v1 to v6 and keeps the replaced text as a backup, so the backups rotate
    // through the planted names.
    for (int i = 1; i <= 6; i++) {
        const std::string text = "v" + std::to_string(i);
        std::string reason;
        ASSERT_TRUE(file_replace(file, text, &reason)) << reason;
        ASSERT_TRUE(file_keep_backup(file, old, &reason)) << reason;
        old = text;
    }
    // victim keeps its text and o gains no file: the save wrote through neither the links to a
    // file nor the link to nothing.
    EXPECT_EQ(read_file(victim), "secret");
    EXPECT_EQ(names_in(t.path("o")), std::vector<std::string>{"victim"});
    EXPECT_EQ(read_file(file), "v6");

    // The primitive every fresh name goes through: a link there, to a file or to nothing, is taken.
    const int folder = open(t.path("d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    symlink(victim.c_str(), t.path("d/.a.act.planted").c_str());
    symlink(t.path("o/dangling").c_str(), t.path("d/.a.act.dangling").c_str());
    // file_create_new must refuse both a link to an existing file and a dangling link with EEXIST.
    for (const char* name : {".a.act.planted", ".a.act.dangling"}) {
        // Cleared first so that EEXIST can only come from this call.
        errno = 0;
        EXPECT_EQ(file_create_new(folder, name, 0600), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    close(folder);
    EXPECT_EQ(read_file(victim), "secret");
    EXPECT_EQ(read_file(t.path("o/dangling")), "<missing>");
}

TEST(FileBackup, NumberedGenerationsNewestFirstWithTheFilesMode) {
    TempDir t;
    const std::string file = t.write("d/a.act", "v0");
    chmod(file.c_str(), 0640);
    std::string old = "v0";
    // FILE_BACKUPS + 2 rounds save two past the limit, so the two oldest texts must be gone.
    for (int i = 1; i <= FILE_BACKUPS + 2; i++) {
        const std::string text = "v" + std::to_string(i);
        std::string reason;
        ASSERT_TRUE(file_replace(file, text, &reason)) << reason;
        ASSERT_TRUE(file_keep_backup(file, old, &reason)) << reason;
        old = text;
    }
    // Seven saves: v6 ... v2 kept, v1 and v0 dropped.
    for (int g = 1; g <= FILE_BACKUPS; g++) {
        // Backup g holds the text from g saves ago. With FILE_BACKUPS at 5, .1 holds v6 and .5
        // holds v2.
        const std::string backup = file + "." + std::to_string(g);
        EXPECT_EQ(read_file(backup), "v" + std::to_string(FILE_BACKUPS + 2 - g)) << backup;
        EXPECT_EQ(mode_of(backup), 0640u) << backup;
    }
    // No generation beyond the limit is made.
    EXPECT_EQ(read_file(file + "." + std::to_string(FILE_BACKUPS + 1)), "<missing>");
    // The folder holds the file plus FILE_BACKUPS backups and nothing else, such as a leftover
    // temporary.
    EXPECT_EQ(names_in(t.path("d")).size(), size_t{FILE_BACKUPS + 1});
}

}  // namespace
