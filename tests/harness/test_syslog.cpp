#include "harness/test_syslog.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// Every door the tests start, and the tests' own in-process sessions, log
// to a socket nobody reads unless a test names its own: a test run never
// fills the machine's journal.
const bool quiet_system_log = [] {
    setenv("ZANDREL_SYSLOG_SOCKET", "/nonexistent/zandrel-tests-syslog", 0);
    return true;
}();

} // namespace

TestSyslog::TestSyslog(std::string path) : path_(std::move(path)) {
    (void)quiet_system_log;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path_.size() >= sizeof a.sun_path) return;
    std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TestSyslog::~TestSyslog() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
}

const std::vector<std::string>& TestSyslog::lines() {
    char buf[65536];
    for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0;)
        lines_.emplace_back(buf, static_cast<std::size_t>(n));
    return lines_;
}

std::string TestSyslog::text() {
    std::string all;
    for (const std::string& l : lines())
        all += l + "\n";
    return all;
}
