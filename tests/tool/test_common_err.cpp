// The library's last error and the stream its diagnostics go to.
#include <gtest/gtest.h>

#include "tests/tool/read_file.h"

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
            bool clean = zkio_GetErrCode() == 0 && std::string(zkio_GetErrMsg()).empty() &&
                         err_OutputDevice() == stderr;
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
    EXPECT_EQ(read_file(path), "");  // emptied
    errmsg("WARNING: %s() can't work in PLAY or PWM mode!\n", "rcservo_SetServo");
    errmsg("no newline");
    EXPECT_EQ(read_file(path), "WARNING: rcservo_SetServo() can't work in PLAY or PWM mode!\nno newline");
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

TEST_F(ErrorLog, UnopenableLogKeepsStandardError) {
    EXPECT_FALSE(err_SetLogFile("/nonexistent-dir/x/zentrak.log"));
    EXPECT_EQ(err_OutputDevice(), stderr);
}

TEST(ErrorStateDeathTest, ExitEndsWithStatus2) {
    EXPECT_EXIT(errmsg_exit("out of memory: %d bytes\n", 64), testing::ExitedWithCode(2),
                "out of memory: 64 bytes");
    EXPECT_EXIT(
        {
            err_SetLogFile(nullptr);
            errmsg_exit("silent\n");
        },
        testing::ExitedWithCode(2), "^$");
}

}  // namespace
