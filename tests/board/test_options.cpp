// The virtual board's run options as the environment gives them to a program linked to the board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/options.h"

namespace {

TEST(EnvironmentOptions, WordsAndQuotes) {
    const struct {
        const char* text;  // null: the variable is not set
        std::vector<std::string> words;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {" \t ", {}},
        {"--sim-fast", {"--sim-fast"}},
        {"  --sim-fast\t--sim-trace=a.vcd  ", {"--sim-fast", "--sim-trace=a.vcd"}},
        {"--sim-keys=\"500:A 900:ESC\" --sim-fast", {"--sim-keys=500:A 900:ESC", "--sim-fast"}},
        {"\"--sim-hand=my poses.frm\"", {"--sim-hand=my poses.frm"}},
        {"--sim-keys=\"\"", {"--sim-keys="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        if (c.text) {
            setenv("KELVRA_SIM_OPTIONS", c.text, 1);
        } else {
            unsetenv("KELVRA_SIM_OPTIONS");
        }
        EXPECT_EQ(sim_environment_options(), c.words);
    }
    // A quote left open would swallow the words after it: the run ends with a message instead.
    setenv("KELVRA_SIM_OPTIONS", "--sim-keys=\"500:A --sim-fast", 1);
    EXPECT_EXIT(sim_environment_options(), testing::ExitedWithCode(2), "a double quote is not closed");
    unsetenv("KELVRA_SIM_OPTIONS");
}

}  // namespace
