// Every test process gives the doors it starts, and the door code it runs
// itself, a runtime directory of its own (XDG_RUNTIME_DIR): each door
// listens there as its node, and tests that run side by side, each with its
// node 1, never claim one another's node. Open to all as /tmp is, so a door
// run as nobody makes its own there too. It goes when the process ends.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct RuntimeDir {
    std::string path;
    pid_t owner = 0;
    RuntimeDir() {
        char tmpl[] = "/tmp/zandrel-test-run-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        path = tmpl;
        owner = getpid();
        chmod(tmpl, 01777);
        setenv("XDG_RUNTIME_DIR", tmpl, 1);
    }
    ~RuntimeDir() {
        // A process the tests forked, ending with exit(), leaves it alone.
        if (path.empty() || getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

RuntimeDir runtime_dir;

} // namespace
