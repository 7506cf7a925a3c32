// GUIs read by the programs at start-up.
#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"

namespace {

// The sounds a button's command text plays are loaded with its GUI; that
// text is read as a command line, whose lexer errors are the engine's errors.
TEST(GuiProgramTest, CommandTextThatCannotBeReadIsAnError) {
    koProgramSandbox install;
    install.WriteBaseFile(
        "guis/mainmenu.gui",
        "windowDef Desktop { rect 0, 0, 640, 480\n"
        "  windowDef B { rect 0, 0, 10, 10 onAction { set \"cmd\" \"play 'beep\" ; } } }\n");
    const koProgramResult r = install.RunDedicated({"+quit"});
    const size_t at = r.output.find("file command, line 1: missing trailing quote");
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t line = r.output.rfind('\n', at);
    EXPECT_EQ(r.output.substr(line == std::string::npos ? 0 : line, at - line).find("WARNING"),
              std::string::npos)
        << r.output;
}

}  // namespace
