// Runs a program on a pseudo-terminal and reads its screen through libvterm,
// as the sysop's terminal would show it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

class PtyTerm {
  public:
    PtyTerm(int rows = 25, int cols = 80);
    ~PtyTerm();
    PtyTerm(const PtyTerm&) = delete;
    PtyTerm& operator=(const PtyTerm&) = delete;

    // Starts argv[0] in dir with the extra environment entries (NAME=value).
    // The program inherits descriptors 0-2 (the pty) and those in keep_fds;
    // every other descriptor of the test process is closed in the child.
    bool start(const std::vector<std::string>& argv, const std::string& dir,
               const std::vector<std::string>& env = {}, const std::vector<int>& keep_fds = {});
    // Before start: makes this terminal one that runs nothing, a second
    // terminal beside the program's own (a sysop's spy terminal, named to
    // the door by its path). start() then runs the program on a pty of its
    // own, whose output is kept in own_raw() and whose keys own_send() types.
    bool open_beside();
    const std::string& path() const { return path_; }
    const std::string& own_raw() const { return own_raw_; }
    // After start beside: the master of the program's own terminal, handed
    // to the test (a BBS that relays it to a caller), which closes it;
    // pump() no longer reads it.
    int take_own_master();
    void own_send(const std::string& bytes);
    void send(const std::string& bytes);
    // Reads what the program wrote for up to timeout_ms; false when nothing came.
    bool pump(int timeout_ms);
    // Waits until the screen holds the text; false on time-out.
    bool wait_for(const std::string& utf8_text, int timeout_ms = 5000);
    // Waits until the screen no longer holds the text.
    bool wait_gone(const std::string& utf8_text, int timeout_ms = 5000);
    // Waits for the program to end; its exit code, or -1 on time-out, or
    // 128 + the signal that ended it.
    int wait_exit(int timeout_ms = 5000);

    std::string row(int y) const; // 1-based row, UTF-8, trailing blanks kept
    std::string screen() const;   // all rows, joined with "\n"
    bool contains(const std::string& utf8_text) const;
    void cursor(int& x, int& y) const; // 1-based
    int fg_index(int x, int y) const;  // palette index of a cell's foreground, -1 for default
    int bg_index(int x, int y) const;
    const std::string& raw() const { return raw_; }
    // Whether a row ever held the text, on any screen drawn so far.
    bool ever_showed(const std::string& text) const;
    // Whether some screen drawn so far held these rows one under another,
    // each exactly as given but for trailing blanks: from row top down, or
    // anywhere when top is 0.
    bool ever_showed_rows(const std::vector<std::string>& rows, int top = 0) const;
    // Takes bytes as if the program had written them: a replay of raw(), or
    // of a part of it, on a PtyTerm that runs nothing.
    void feed(std::string_view bytes);
    // Keeping the screens for ever_showed costs a look at every row per
    // frame; a benchmark that times the program turns it off.
    void keep_screens(bool on) { keep_screens_ = on; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !exited_; }

  private:
    int rows_, cols_;
    int master_ = -1;
    int slave_ = -1;      // held open beside the program, so its closing is no hang-up
    int own_master_ = -1; // the program's own pty when this terminal is beside it
    std::string path_;
    std::string own_raw_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
    std::string raw_;
    bool keep_screens_ = true;
    std::string held_;            // the start of a frame's first sequence, cut off by a read
    std::set<std::string> shown_; // every row seen before each frame
    std::vector<std::vector<std::string>> screens_; // each screen seen before a frame
    void keep_screen();
    bool reap(bool block);
};
