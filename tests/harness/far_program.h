// The caller's own transfer program (lrzsz's rz or sz) on his end of the
// line, as a BBS terminal program starts one: directly on a socket, or
// behind a shim thread (always on a pty master) that can do what a telnet
// client does (double 255 on the way out, with a keep-alive NOP now and
// then; strip telnet commands on the way in), and that can stop after a
// number of bytes or send slowly.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The hex headers that open a ZMODEM session (ZDLE is 18h): the sender's
// ZRQINIT and the receiver's ZRINIT. A caller's terminal program starts its
// own rz or sz when it sees one.
inline const std::string ZMODEM_ZRQINIT = "**\x18"
                                          "B00";
inline const std::string ZMODEM_ZRINIT = "**\x18"
                                         "B01";

class FarProgram {
  public:
    struct Options {
        bool telnet = false;
        // Hang up once this many bytes went from the program to the line or
        // from the line to the program; 0: never.
        std::size_t cut_after = 0;
        // What the program sends leaves at about this rate, as on a slow
        // line; 0: as fast as it comes.
        std::size_t bytes_per_s = 0;
    };
    // Starts argv (found on PATH) in dir with line_fd as its standard input
    // and output.
    FarProgram(const std::vector<std::string>& argv, const std::string& dir, int line_fd,
               Options options);
    FarProgram(const std::vector<std::string>& argv, const std::string& dir, int line_fd)
        : FarProgram(argv, dir, line_fd, Options{}) {}
    ~FarProgram();
    FarProgram(const FarProgram&) = delete;
    FarProgram& operator=(const FarProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // The program's exit code, 128 + its signal, or -1 while it runs.
    int poll_exit();
    // Waits for its end; its exit code or 128 + its signal.
    int wait();
    // The shim has cut the line: the test hangs up its end.
    bool cut() const { return cut_; }
    void kill_program();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int shim_fd_ = -1; // the shim's end of the program's socket
    int line_fd_ = -1;
    int stop_[2] = {-1, -1};
    Options options_;
    std::atomic<bool> cut_{false};
    std::thread shim_;
    void relay();
};
