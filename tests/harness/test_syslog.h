// The system log as the door's tests see it: a Unix datagram socket in a
// test's directory, named to the door by ZANDREL_SYSLOG_SOCKET, which takes
// the lines syslog(3) would have sent to /dev/log.
#pragma once

#include <string>
#include <vector>

class TestSyslog {
  public:
    // Binds the socket at path; ok() says whether it could.
    explicit TestSyslog(std::string path);
    ~TestSyslog();
    TestSyslog(const TestSyslog&) = delete;
    TestSyslog& operator=(const TestSyslog&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The environment entry that points the door at it.
    std::string env() const { return "ZANDREL_SYSLOG_SOCKET=" + path_; }
    // Every datagram that has come so far ("<PRI>Mmm dd hh:mm:ss
    // zandrel[PID]: text"), kept in order.
    const std::vector<std::string>& lines();
    // All of them, one a line.
    std::string text();

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> lines_;
};
