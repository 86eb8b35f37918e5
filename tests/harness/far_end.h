// The caller's end of a real host line for the line and FOSSIL tests: a
// socketpair (the door gets "fd:N"), a pty pair (the door gets the slave's
// path) or a TCP connection to the door's listener on 127.0.0.1.
#pragma once

#include <string>
#include <string_view>
#include <thread>

enum class FarKind { Socket, Pty, Tcp };

const char* far_kind_name(FarKind kind);

class FarEnd {
  public:
    // Makes the far end and sets COM com to the line the door should open.
    // A tcp far end connects from a thread once the door listens.
    FarEnd(FarKind kind, int com);
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // After the door's initialise: takes the connected socket (tcp), lets go
    // of the test's own slave descriptor (pty).
    void door_opened();
    bool write(std::string_view bytes);
    // Reads until n bytes came or timeout_ms passed.
    std::string read(std::size_t n, int timeout_ms = 5000);
    // Reads what comes within timeout_ms.
    std::string read_for(int timeout_ms);
    void hang_up();

    FarKind kind;
    std::string line; // the COMn setting
    int fd = -1;      // the caller's descriptor
    int door_fd = -1; // the door's end of a socketpair (the test keeps and closes it)
    int port = 0;     // tcp: the port the door listens on

  private:
    int slave_ = -1;
    std::thread connector_;
    int connected_ = -1;
};
