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
    // A quote left open would swallow the words after it: refused, so the run can end with a
    // message instead.
    std::vector<std::string> words{"left over"};
    EXPECT_FALSE(sim_split_options("--sim-keys=\"500:A --sim-fast", &words));
    EXPECT_TRUE(words.empty());
    unsetenv("KELVRA_SIM_OPTIONS");
}

}  // namespace
