// The switches a Linux user tries first, on the real program: --help and -h
// print the switches and where the manual is, --version the version, and
// each ends with code 0 at once, before the door reads its control file or
// draws on its terminal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/remote_fixture.h"

extern char** environ;

namespace {

struct SwitchCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> says; // each in the output
};

const SwitchCase SWITCH_CASES[] = {
    {"Help",
     {"--help"},
     {"Usage: zandrel", "/P<dir>", "/N<node>", "/L ", "/M ", "/S ", "?, /?", "--version",
      "man zandrel", "man zandrel.ctl", "Exit status"}},
    {"ShortHelp", {"-h", "/L"}, {"Usage: zandrel", "/P<dir>", "man zandrel"}},
    {"Version", {"--version"}, {"zandrel " ZANDREL_VERSION "\r\n"}},
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.label;
}

// Runs the program with its standard output on a path; its exit status.
int run_to(const std::string& out, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{ZANDREL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, ZANDREL_BINARY, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class LinuxSwitch : public RemoteDoor, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LinuxSwitch, PrintsItsTextAndEndsWithoutReadingTheControlFileOrTheTerminal) {
    const SwitchCase& c = GetParam();
    // A control file the door would refuse with a report and its bells.
    write_file("ZANDREL.CTL", "LOGFILE door.log\r\nBBSTYPE NOSUCH\r\n");
    term = std::make_unique<PtyTerm>(25, 80);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(term->start(argv, dir.string()));
    EXPECT_EQ(term->wait_exit(1000), 0) << term->raw();
    const std::string& out = term->raw();
    for (const std::string& s : c.says)
        EXPECT_NE(out.find(s), std::string::npos) << "wanted: " << s << "\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal control: " << out;
    EXPECT_EQ(out.find('\a'), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "door.log")) << "no session, no log";
}

INSTANTIATE_TEST_SUITE_P(Switches, LinuxSwitch, ::testing::ValuesIn(SWITCH_CASES),
                         [](const auto& p) { return std::string(p.param.label); });

// -h prints what --help prints; a text that cannot be written ends with status 1.
TEST(LinuxSwitches, ShortAndLongHelpAgreeAndAFailedWriteIsAnError) {
    char tmpl[] = "/tmp/zandrel-help-XXXXXX";
    std::string out = mkdtemp(tmpl);
    EXPECT_EQ(run_to(out + "/long", {"--help"}), 0);
    EXPECT_EQ(run_to(out + "/short", {"-h"}), 0);
    std::ifstream l(out + "/long"), s(out + "/short");
    std::string a((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
    std::string b((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    std::filesystem::remove_all(out);
    // Help that never reached its reader is not a success.
    EXPECT_EQ(run_to("/dev/full", {"--help"}), 1);
    EXPECT_EQ(run_to("/dev/full", {"--version"}), 1);
}
