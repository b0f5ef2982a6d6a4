/*
 * Checks ParseCommandLine against a table of argument lists, each row giving the expected HasFile,
 * Path and Display.
 */
#include "app/CommandLine.h"
#include <gtest/gtest.h>

struct CommandLineCase {
    QStringList args;
    bool hasFile;
    QString path;
    int display;
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, Parses)
{
    const CommandLineCase& c = GetParam();
    const TCommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.HasFile, c.hasFile);
    EXPECT_EQ(cl.Path, c.path);
    EXPECT_EQ(cl.Display, c.display);
}

// Switches match in any case, with "-" or "/". Display is 2 by default, "t" sets it to 1 and "c"
// to 0. Only the whole word "file" counts, so "-files" and "-tile" do nothing. The word after
// -file is taken as the path even when it is "-t", which still sets Display. A trailing -file
// gives HasFile with an empty path.
INSTANTIATE_TEST_SUITE_P(All, CommandLineTable, ::testing::Values(
    CommandLineCase{{}, false, "", 2},
    CommandLineCase{{"-file", "a.jpg"}, true, "a.jpg", 2},
    CommandLineCase{{"-FILE", "a.jpg"}, true, "a.jpg", 2},
    CommandLineCase{{"-File", "a.jpg", "/T"}, true, "a.jpg", 1},
    CommandLineCase{{"/c", "-file", "a.jpg"}, true, "a.jpg", 0},
    CommandLineCase{{"-c", "-file", "a.jpg", "-t"}, true, "a.jpg", 1},
    CommandLineCase{{"-file"}, true, "", 2},
    CommandLineCase{{"-files", "a.jpg"}, false, "", 2},
    CommandLineCase{{"-file", "a.jpg", "-tile"}, true, "a.jpg", 2},
    CommandLineCase{{"x", "-file", "-t"}, true, "-t", 1}));
