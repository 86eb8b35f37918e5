// The far end of a caller's line: what a BBS caller's modem and terminal
// program would be. The door gets the other end as COM1, either a socket it
// inherits (`COM1 fd:N`) or a pty slave it opens by path (`COM1 /dev/pts/N`).
// Everything the door sends is shown on a BbsTerm.
#pragma once

#include <string>
#include <vector>

#include "harness/bbs_term.h"

class Caller {
  public:
    enum class Kind { socket, pty };

    // The terminal is a BBS terminal (code page 437) unless made for UTF-8.
    explicit Caller(Kind kind, BbsTerm::Charset charset = BbsTerm::Charset::cp437);
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool ok() const { return fd_ >= 0; }
    Kind kind() const { return kind_; }
    // The value of the COM1 line in the control file: "fd:N" or the pty's path.
    std::string com_value() const;
    // The descriptors the door must inherit (the socket's door end; none for a pty).
    std::vector<int> door_fds() const;
    // The door has been started with its end: the test process lets go of
    // its copy, so that the door's own close reaches the caller.
    void door_started();
    // The socket's door end, handed to the test (a BBS that relays between
    // its door and the caller) instead of the door; -1 for a pty.
    int take_door_end();

    // Makes the socket's buffers as small as the kernel allows, both ends,
    // so a caller who stops reading soon leaves the door a full line; call
    // before the door starts.
    void shrink_buffers();
    // Reads for ms at about bytes_per_s, as a slow line would; the count.
    std::size_t read_slowly(int ms, std::size_t bytes_per_s);
    // The terminal's answers (the cursor position it is asked for) go back
    // down the line, as a real terminal's do; off unless asked for.
    void answer_queries(bool on) { answer_ = on; }
    // His terminal program is a telnet client: it shows no telnet command.
    void speak_telnet(bool on) { term_.telnet(on); }
    // Sends bytes down the line; false once the line is gone.
    bool send(const std::string& bytes);
    void type(const std::string& line) { send(line + "\r"); }
    // Reads what came for up to timeout_ms; false when nothing came.
    bool pump(int timeout_ms);
    bool wait_for(const std::string& utf8_text, int timeout_ms = 5000);
    bool wait_gone(const std::string& utf8_text, int timeout_ms = 5000);
    // Waits until the door's end is closed (end of file on the socket, no
    // slave open on the pty), showing what came before it. On a pty the test
    // process holds the slave until the door's first byte arrives, so a door
    // that never wrote is not seen closing.
    bool wait_closed(int timeout_ms = 5000);
    // Drops the line: closes the caller's end. On a pty this hangs up the slave.
    void hang_up();
    bool door_closed() const { return door_closed_; }
    // The caller's end itself, for a program of his that takes the line
    // (a ZMODEM sender or receiver); -1 once hung up.
    int fd() const { return fd_; }

    const BbsTerm& term() const { return term_; }
    std::string screen() const { return term_.screen(); }
    bool contains(const std::string& utf8_text) const { return term_.contains(utf8_text); }
    const std::string& raw() const { return term_.raw(); }
    // A More prompt waits for its answer: the last thing he was sent, and
    // not one answered already. A time warning shows the prompt again below
    // itself; the door takes one answer for both, erasing the prompt with
    // six backspaces, so it is answered once until then. True once a prompt.
    bool more_waiting();

  private:
    Kind kind_;
    int fd_ = -1;       // the caller's end: socket or pty master
    int door_end_ = -1; // the socket's door end until the door has it
    int slave_ = -1;    // the pty slave, held until the door has opened it
    std::string pty_path_;
    bool door_closed_ = false;
    bool answer_ = false;
    int more_erased_ = -1; // More prompts erased when more_waiting last said one waits
    BbsTerm term_;
};
