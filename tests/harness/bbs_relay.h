// A BBS between its door and the caller, as ENiGMA and Envy run a door: the
// door's standard input and output are a pty whose master the BBS holds,
// the caller is on a socket, and the BBS copies between them in its own
// way, which is not 8-bit clean.
#pragma once

#include <thread>

class BbsRelay {
  public:
    enum class Fault {
        none,
        lf_to_crlf,       // every LF toward the caller becomes CR LF (ENiGMA)
        drops_lf_and_nul, // every LF and NUL from the caller is dropped (Envy)
    };
    // Takes both descriptors and closes them at its end. The caller's end
    // is shut for writing once the door's terminal has no one left on it.
    BbsRelay(int door_master, int caller_end, Fault fault);
    ~BbsRelay();
    BbsRelay(const BbsRelay&) = delete;
    BbsRelay& operator=(const BbsRelay&) = delete;

  private:
    int door_, caller_;
    Fault fault_;
    int stop_[2] = {-1, -1};
    std::thread to_caller_, to_door_;
    void copy(int from, int to, bool toward_caller);
};
