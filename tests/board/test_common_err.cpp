// The library's last error and the stream its diagnostics go to.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/common.h"

namespace {

class ErrorLog : public testing::Test {
protected:
    // One file per process: ctest runs the cases of this fixture side by side.
    std::string path = testing::TempDir() + "kelvra_zentrak." + std::to_string(getpid()) + ".log";
    void TearDown() override {
        err_CloseLogFile();
        remove(path.c_str());
    }
};

// Runs in a fresh process so that no other test has recorded an error yet. Under an emulator the
// kernel cannot execute the test program anew, so the child is forked instead; death-test suites
// run before all others, so nothing has been recorded then either.
TEST(ErrorStateDeathTest, NothingRecordedAtStart) {
    GTEST_FLAG_SET(death_test_style, std::string(KELVRA_EMULATOR).empty() ? "threadsafe" : "fast");
    EXPECT_EXIT(
        {
            bool clean =
                zkio_GetErrCode() == 0 && std::string(zkio_GetErrMsg()).empty() && err_OutputDevice() == stderr;
            exit(clean ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ErrorState, LastErrorWins) {
    err_SetMsg(ERR_PWM_NOCHANNEL, "channel %d doesn't exist", 40);
    EXPECT_EQ(zkio_GetErrCode(), 310);
    EXPECT_STREQ(zkio_GetErrMsg(), "channel 40 doesn't exist");
    err_SetMsg(ERR_ZK_UNKNOWN, "unknown Zentrak version");
    EXPECT_EQ(zkio_GetErrCode(), 801);
    EXPECT_STREQ(zkio_GetErrMsg(), "unknown Zentrak version");
}

TEST(ErrorState, LongTextIsCut) {
    std::string longText(700, 'e');
    err_SetMsg(ERR_RCSERVO_BADPARAMS, "%s", longText.c_str());
    EXPECT_EQ(std::string(zkio_GetErrMsg()), std::string(ERR_MSGBUF_SIZE - 1, 'e'));
}

TEST_F(ErrorLog, DiagnosticsGoToTheLogExactlyAndAtOnce) {
    FILE* old = fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fputs("from the last run\n", old);
    fclose(old);

    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    EXPECT_EQ(read_file(path), "from the last run\n");  // kept: it may be a run still going
    errmsg("WARNING: %s() can't work in PLAY or PWM mode!\n", "rcservo_SetServo");
    errmsg("no newline");
    EXPECT_EQ(read_file(path),
              "from the last run\nWARNING: rcservo_SetServo() can't work in PLAY or PWM mode!\nno newline");
}

// The same diagnostic for the same channel is written once a move; the end of the move writes
// how many more came, with the last of them.
TEST_F(ErrorLog, RepeatsAreCountedOncePerMove) {
    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    const char* format = "WARNING: %s() receives width %lu out of range for channel %d!\n";
    for (unsigned long width = 5000; width < 5100; width++) {
        errmsg_channel(3, format, "set_playmode_pulses2", width, 3);
        errmsg_channel(4, format, "set_playmode_pulses2", width, 4);
    }
    errmsg_channel(5, format, "set_playmode_pulses", 9000ul, 5);
    errmsg_channel(3, "WARNING: another kind for channel %d\n", 3);
    err_EndMove();
    errmsg_channel(3, format, "set_playmode_pulses2", 6000ul, 3);
    err_EndMove();
    err_EndMove();
    EXPECT_EQ(read_file(path),
              "WARNING: set_playmode_pulses2() receives width 5000 out of range for channel 3!\n"
              "WARNING: set_playmode_pulses2() receives width 5000 out of range for channel 4!\n"
              "WARNING: set_playmode_pulses() receives width 9000 out of range for channel 5!\n"
              "WARNING: another kind for channel 3\n"
              "REPEATED 99 more times in this move, the last: "
              "WARNING: set_playmode_pulses2() receives width 5099 out of range for channel 3!\n"
              "REPEATED 99 more times in this move, the last: "
              "WARNING: set_playmode_pulses2() receives width 5099 out of range for channel 4!\n"
              "WARNING: set_playmode_pulses2() receives width 6000 out of range for channel 3!\n");
}

// A run writes at most ERR_LOG_CAP bytes to its log, then one line that says the rest is dropped.
TEST_F(ErrorLog, ARunsMessagesAreCapped) {
    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    const std::string line(99, 'x');
    for (size_t i = 0; i < 2 * ERR_LOG_CAP / 100; i++) errmsg("%s\n", line.c_str());
    const std::string text = read_file(path);
    const std::string last =
        "WARNING: this run's messages have reached 1048576 bytes of the log; the rest are dropped\n";
    EXPECT_EQ(text.size(), ERR_LOG_CAP / 100 * 100 + last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // The next run has its own budget.
    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    errmsg("next run\n");
    EXPECT_EQ(read_file(path).substr(text.size()), "next run\n");
}

TEST_F(ErrorLog, OffAndBackToStandardError) {
    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    errmsg("kept\n");
    ASSERT_TRUE(err_SetLogFile(nullptr));  // closes the file first
    EXPECT_EQ(err_OutputDevice(), nullptr);
    errmsg("lost\n");
    EXPECT_EQ(read_file(path), "kept\n");

    err_CloseLogFile();
    EXPECT_EQ(err_OutputDevice(), stderr);
    err_CloseLogFile();  // closing twice closes nothing
    EXPECT_EQ(err_OutputDevice(), stderr);
    testing::internal::CaptureStderr();
    errmsg("to stderr %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr 3\n");
}

// Only a regular file or a new name becomes the log: whatever else stands there is refused with
// its reason, without following a link, waiting for a FIFO's reader or touching a device.
TEST_F(ErrorLog, UnopenableLogKeepsStandardError) {
    const std::string dir = testing::TempDir() + "kelvra_log_kinds." + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string victim = dir + "/victim";
    FILE* precious = fopen(victim.c_str(), "w");
    ASSERT_NE(precious, nullptr);
    fputs("precious\n", precious);
    fclose(precious);
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/device").c_str()), 0);
    ASSERT_EQ(link(victim.c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir + "/link", "it is a symbolic link"},
        {dir + "/device", "it is a symbolic link"},
        {"/dev/null", "it is a device"},
        {dir + "/hard", "it is a hard link: the file has other names"},
        {dir + "/fifo", "it is a FIFO"},
        {dir + "/sub", "it is a directory"},
        {"/nonexistent-dir/x/zentrak.log", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(err_SetLogFile(c.path.c_str()));
        EXPECT_STREQ(err_LogFileFailure(), c.reason);
        EXPECT_EQ(err_OutputDevice(), stderr);
    }
    EXPECT_EQ(read_file(victim), "precious\n");
    for (const char* name : {"/link", "/device", "/hard", "/fifo", "/victim"}) remove((dir + name).c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
}

TEST(ErrorStateDeathTest, ExitEndsWithStatus2) {
    EXPECT_EXIT(errmsg_exit("out of memory: %d bytes\n", 64), testing::ExitedWithCode(2), "out of memory: 64 bytes");
    EXPECT_EXIT(
        {
            err_SetLogFile(nullptr);
            errmsg_exit("silent\n");
        },
        testing::ExitedWithCode(2), "^$");
}

}  // namespace
