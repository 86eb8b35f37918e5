// The remote caller's terminal: 80 by 25, as a BBS terminal program shows
// what the door sends down the line. libvterm does the screen; a thin layer
// in front of it does what a BBS terminal does and an xterm does not:
// code page 437 bytes shown as their glyphs (the control-range pictures too),
// form feed clearing the screen, ESC[2J homing the cursor, ESC[s/ESC[u
// saving only the position, and the wrap coming at once on writing column 80.
// Made for UTF-8, it is an xterm instead: the bytes go to libvterm as they
// came (a form feed is a line feed there, a byte that is not UTF-8 shows
// nothing whole), as the terminals of Linux and Mac users take them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

class BbsTerm {
  public:
    static constexpr int ROWS = 25;
    static constexpr int COLS = 80;

    enum class Charset { cp437, utf8 };

    explicit BbsTerm(Charset charset = Charset::cp437);
    ~BbsTerm();
    BbsTerm(const BbsTerm&) = delete;
    BbsTerm& operator=(const BbsTerm&) = delete;

    // Takes bytes as they came down the line.
    void write(std::string_view bytes);

    std::string row(int y) const; // 1-based row, UTF-8, trailing blanks kept
    std::string screen() const;   // all rows, joined with "\n"
    bool contains(const std::string& utf8_text) const;
    void cursor(int& x, int& y) const; // 1-based
    // ANSI palette index of a cell's colours (1 is red, 4 blue). A BBS
    // terminal has no "default" colour: it starts light grey (7) on black
    // (0), and bold brightens a foreground of 0-7 to 8-15.
    int fg_index(int x, int y) const;
    int bg_index(int x, int y) const;
    const std::string& raw() const { return raw_; } // every byte received, unchanged
    Charset charset() const { return charset_; }
    // The terminal program speaks telnet: commands and subnegotiations are
    // kept in raw() but not shown (the test answers them itself).
    void telnet(bool on) { telnet_ = on; }
    // What the terminal answered since the last call (a cursor position
    // asked by ESC [ 6 n), for the line back to the door.
    std::string take_answers();

    // The Unicode glyph of a code page 437 byte, as the screen shows it.
    static uint32_t glyph(unsigned char byte);
    // A code page 437 text in UTF-8, every byte by its glyph: what row()
    // gives for that text written as data.
    static std::string utf8(std::string_view cp437);

  private:
    enum class State { text, esc, csi };
    enum class Telnet { data, iac, option, sub, sub_iac };
    Charset charset_;
    bool telnet_ = false;
    Telnet telnet_state_ = Telnet::data;
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
    std::string raw_;
    std::string answers_;
    State state_ = State::text;
    std::string seq_; // the escape sequence being collected
    int saved_x_ = 1, saved_y_ = 1;

    void byte(unsigned char b);
    // The bytes a telnet client would show of what came.
    std::string shown(std::string_view bytes);
    void control_sequence();
    void feed(std::string_view bytes);
};
