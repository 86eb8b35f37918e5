// The editor's core without I/O: the text operations and their limits, the
// window and the key decoder, as tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "platform/platform.h"

namespace {

// n must not be negative: the cast to size_t would turn it into a huge length.
std::string x(int n, char c = 'x') {
    return std::string(static_cast<std::size_t>(n), c);
}

void load(const std::vector<std::string>& lines) {
    edit_reset();
    editor.output.clear();
    editor.shadow = WindowShadow{};
    editor.menu_state = 0;
    for (std::size_t i = 0; i < lines.size() && i < EDIT_MAX_LINES; ++i)
        edit_line_set(editor.buffer.lines[i + 1], lines[i]);
    edit_find_last_line();
}

// The buffer's lines up to the last non-empty one.
std::vector<std::string> lines() {
    edit_find_last_line();
    std::vector<std::string> out;
    for (int i = 1; i <= editor.buffer.last_line; ++i)
        out.emplace_back(editor.buffer.lines[i].view());
    if (out.size() == 1 && out[0].empty()) out.clear();
    return out;
}

// The brackets make line bounds and blanks at the ends visible in a failure: {"ab", "c"} gives
// "[ab][c]", which differs from "[a][bc]".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v)
        s += "[" + l + "]";
    return s;
}

// Goes past the key decoder and hands each byte to edit_key as a plain key, so an escape sequence
// in keys would not be put together here. The unsigned char keeps bytes above 127 from turning
// negative.
void press(const std::string& keys) {
    for (unsigned char c : keys)
        edit_key(EditKey{c, EDIT_KEY_PLAIN});
}

int bells() {
    int n = 0;
    for (const EditOp& op : editor.output)
        if (op.kind == EDIT_PUT)
            for (char c : op.text)
                n += c == '\a';
    return n;
}

// Lines and columns count from 1, and a column one past the text is the place after its last
// character. The bell count defaults to 0, so a row that leaves it out also demands silence, as
// the refused ^J does.
struct TextCase {
    const char* name;
    std::vector<std::string> before;
    int line, col;
    bool insert;
    std::string keys;
    std::vector<std::string> after;
    int end_line, end_col;
    int bells = 0;
};

// Ctrl keys by letter.
std::string ctl(char c) {
    // Keeping the low five bits gives the control code: 'N' is 0x4E, which becomes 0x0E, or 14.
    return std::string(1, static_cast<char>(c & 0x1F));
}

// The blank is at column 67 and the word at columns 68 to 72, so a cursor at 73 stands right after
// the word.
const std::string A66 = x(66) + " abcde"; // 72 characters, a word at the margin

} // namespace

// The editor's state is global, so it is put back after each test, even one that stopped at a
// failed ASSERT.
class EditorText : public ::testing::Test {
  protected:
    void TearDown() override { edit_reset_all(); }
};

// One case a line or two.
// clang-format off
TEST_F(EditorText, Operations) {
    const TextCase cases[] = {
        {"insert into a line of 72 moves its last word first", {A66}, 1, 1, true, "Z",
         {"Z" + x(66), "abcde"}, 1, 2},
        {"a blank at column 73 starts a new line and is not stored", {x(72)}, 1, 73, true, " ",
         {x(72)}, 2, 1},
        {"a letter at 73 in a word takes the word and the cursor along", {A66}, 1, 73, true, "f",
         {x(66), "abcdef"}, 2, 7},
        {"two blanks before the moved word: the cursor still follows it",
         {x(65) + "  abcde"}, 1, 73, true, "f", {x(65), "abcdef"}, 2, 7},
        {"the cursor on the blank before the word stays on its line", {A66}, 1, 67, true, "Z",
         {x(66) + "Z", "abcde"}, 1, 68},
        {"a word longer than the margin is not split", {x(72)}, 1, 73, true, "y",
         {x(72), "y"}, 2, 2},
        {"the moved word pulls the next line of the paragraph up behind it",
         {A66, "fgh ijk"}, 1, 73, true, "Q", {x(66), "abcdeQ fgh ijk"}, 2, 7},
        {"insert into a loaded line of 80 wraps it first", {x(40, 'a') + " " + x(39, 'b')}, 1,
         10, true, "Z", {"aaaaaaaaaZ" + x(31, 'a'), x(39, 'b')}, 1, 11},
        {"Enter at column 1 of a line of 80 moves all of it", {x(80)}, 1, 1, true, "\r",
         {"", x(80)}, 2, 1},
        {"Enter in overtype mode does not split", {"hello world"}, 1, 3, false, "\r",
         {"hello world"}, 2, 1},
        {"^N moves the rest down and stays at the end of the shortened line",
         {"hello world"}, 1, 7, true, ctl('N'), {"hello", "world"}, 1, 6},
        {"^J joins with one blank", {"abc", "def"}, 1, 1, true, ctl('J'), {"abc def"}, 1, 1},
        {"^J refuses lengths of 79 together", {x(40), x(39)}, 1, 1, true, ctl('J'),
         {x(40), x(39)}, 1, 1},
        {"Delete beyond the end joins", {"abc", "def"}, 1, 4, true, ctl('G'), {"abc def"}, 1, 4},
        {"^T on blanks deletes the blanks only", {"abc   def"}, 1, 4, true, ctl('T'), {"abcdef"},
         1, 4},
        {"^T on a word keeps the blank after it", {"abc def ghi"}, 1, 1, true, ctl('T'),
         {" def ghi"}, 1, 1},
        {"^T on a separator takes it and the word after", {"a,bc d"}, 1, 2, true, ctl('T'),
         {"a d"}, 1, 2},
        {"^Y removes the line", {"one", "two", "three"}, 2, 1, true, ctl('Y'),
         {"one", "three"}, 2, 1},
        {"Backspace deletes before the cursor in insert mode", {"abc"}, 1, 3, true, "\b", {"ac"},
         1, 2},
        {"Backspace at column 1 joins the line above", {"abc", "def"}, 2, 1, true, "\x7f",
         {"abc def"}, 1, 4},
        {"Backspace in overtype mode only moves", {"abc"}, 1, 3, false, "\b", {"abc"}, 1, 2},
        {"overtype replaces", {"abc"}, 1, 2, false, "Z", {"aZc"}, 1, 3},
        {"Tab from column 1 types seven blanks", {""}, 1, 1, true, "\tx", {"       x"}, 1, 9},
        {"Tab near the margin starts a new line and still lands on column 8", {x(71)}, 1, 72,
         true, "\tX", {x(71), "       X"}, 2, 9},
        {"Tab before a word too long to indent breaks the line at most twice",
         {x(71), "end"}, 1, 1, true, "\t", {"", "", " " + x(71), "end"}, 3, 2},
        {"Backspace onto an empty line joins without a blank", {"abc", "", "def"}, 3, 4, true,
         ctl('L') + "\b", {"abc", "def"}, 2, 1},
        {"Delete on an empty buffer adds no blank", {}, 1, 1, true, ctl('G'), {}, 1, 1},
        {"^J from an empty line keeps the joined line unindented for ^B",
         {"one", "", "two", "three"}, 2, 1, true, ctl('J') + ctl('E') + ctl('B'),
         {"one two three"}, 2, 1},
        {"^B fills the paragraph, two blanks after a sentence, and stops at the empty line",
         {"one two", "three four.", "five", "", "six"}, 1, 1, true, ctl('B'),
         {"one two three four.  five", "", "six"}, 3, 1},
        {"^B stops before an indented line", {"one", "two", " three"}, 1, 1, true, ctl('B'),
         {"one two", " three"}, 2, 1},
        {"^B whose reflow empties the text's last lines stops just after the text",
         {"a", "b"}, 1, 1, true, ctl('B'), {"a b"}, 2, 1},
    };
    // clang-format on
    for (const TextCase& c : cases) {
        load(c.before);
        editor.insert_mode = c.insert;
        editor.buffer.cur_line = static_cast<int16_t>(c.line);
        editor.buffer.cur_col = static_cast<int16_t>(c.col);
        press(c.keys);
        EXPECT_EQ(joined(lines()), joined(c.after)) << c.name;
        EXPECT_EQ(editor.buffer.cur_line, c.end_line) << c.name;
        EXPECT_EQ(editor.buffer.cur_col, c.end_col) << c.name;
        EXPECT_EQ(bells(), c.bells) << c.name;
    }
}

// An edit that would need a 401st line or a line over 80 characters is
// refused with a bell before anything changes.
TEST_F(EditorText, LimitsAreRefusedWithABellAndNothingChanges) {
    std::vector<std::string> full(EDIT_MAX_LINES, "l");
    struct Case {
        const char* name;
        int line, col;
        std::string last; // line 400
        std::string keys;
    } cases[] = {
        {"Enter splitting a line while line 400 holds text", 1, 1, "l", "\r"},
        {"^N on line 400", 400, 1, "abc", ctl('N')},
        {"a wrap on line 400", 400, 73, x(66) + " abcde", "f"},
        {"a Tab whose blank would start line 401", 400, 73, x(72), "\t"},
    };
    for (const Case& c : cases) {
        full[EDIT_MAX_LINES - 1] = c.last;
        load(full);
        editor.insert_mode = true;
        editor.buffer.top_line = 390;
        editor.buffer.cur_line = static_cast<int16_t>(c.line);
        editor.buffer.cur_col = static_cast<int16_t>(c.col);
        std::vector<std::string> before = lines();
        press(c.keys);
        EXPECT_EQ(lines(), before) << c.name;
        EXPECT_EQ(editor.buffer.cur_line, c.line) << c.name;
        EXPECT_EQ(editor.buffer.cur_col, c.col) << c.name;
        EXPECT_EQ(bells(), 1) << c.name;
        EXPECT_EQ(editor.output.size(), 1u) << c.name << ": only the bell is sent";
    }
}

TEST_F(EditorText, AFileKeepsItsLineEndsAndWhatFollowedItsCtrlZ) {
    load({"one", "", "two", "", ""});
    EXPECT_EQ(edit_file_bytes(), "one\r\n\r\ntwo\r\n");
    editor.buffer.lf_only = true;
    editor.buffer.tail = "\x1aSAUCE00";
    EXPECT_EQ(edit_file_bytes(), "one\n\ntwo\n\x1aSAUCE00");
    editor.buffer.final_line_end = false;
    EXPECT_EQ(edit_file_bytes(), "one\n\ntwo\x1aSAUCE00");
    load({});
    EXPECT_EQ(edit_file_bytes(), "\r\n"); // an empty buffer is one empty line
}

class EditorScreen : public EditorText {};

TEST_F(EditorScreen, CursorMovesAndTheWindow) {
    std::vector<std::string> text;
    for (int i = 1; i <= 60; ++i)
        text.push_back("line " + std::to_string(i));
    text[4] = x(80);
    struct Case {
        const char* name;
        int line, col, top;
        std::string keys;
        int end_line, end_col, end_top;
    } cases[] = {
        {"down from the last row advances a page", 19, 1, 1, ctl('X'), 20, 1, 20},
        {"up from the first row goes back a page", 20, 1, 20, ctl('E'), 19, 1, 1},
        {"End on a line of 80 stops at 73", 5, 1, 1, ctl('P'), 5, 73, 1},
        {"End on a short line lands after it", 1, 1, 1, ctl('P'), 1, 7, 1},
        {"Right at the end goes to the next line", 1, 7, 1, ctl('D'), 2, 1, 1},
        {"Left at column 1 goes to the end of the line above", 2, 1, 1, ctl('S'), 1, 7, 1},
        {"Left at line 1 column 1 does nothing", 1, 1, 1, ctl('S'), 1, 1, 1},
        {"Page Up on the first page does nothing", 10, 1, 1, ctl('R'), 10, 1, 1},
        {"Page Down moves cursor and window", 10, 1, 1, ctl('C'), 29, 1, 20},
        {"word right goes to the next word", 1, 1, 1, ctl('F'), 1, 6, 1},
        {"word left goes to the word's start", 1, 7, 1, "\x01", 1, 6, 1},
        {"word right stops at the end of its line", 1, 6, 1, ctl('F'), 1, 7, 1},
        {"word left from a line's second word stops at its start", 1, 6, 1, ctl('A'), 1, 1, 1},
        {"word left at column 1 stops at the end of the line above", 2, 1, 1, ctl('A'), 1, 7, 1},
    };
    for (const Case& c : cases) {
        load(text);
        editor.buffer.cur_line = static_cast<int16_t>(c.line);
        editor.buffer.cur_col = static_cast<int16_t>(c.col);
        editor.buffer.top_line = static_cast<int16_t>(c.top);
        press(c.keys);
        EXPECT_EQ(editor.buffer.cur_line, c.end_line) << c.name;
        EXPECT_EQ(editor.buffer.cur_col, c.end_col) << c.name;
        EXPECT_EQ(editor.buffer.top_line, c.end_top) << c.name;
    }
}

TEST_F(EditorScreen, RowsPastLine400ShowDashes) {
    load({"a"});
    editor.buffer.cur_line = 395;
    editor.buffer.top_line = 390;
    edit_redraw();
    int dashes = 0;
    for (const EditOp& op : editor.output)
        dashes += op.kind == EDIT_PUT && op.text == "--";
    EXPECT_EQ(dashes, 390 + 18 - 400);
}

TEST_F(EditorScreen, ControlBytesShowAsDotsAndATabAsABlank) {
    // Each byte gives exactly one character, so columns on the screen match those in the line.
    // Escape, 0x7F and 0x01 become dots, which leaves the "[2J" as harmless text, while 0x80
    // passes unchanged.
    EXPECT_EQ(edit_display(std::string("a\tb\x1b[2J\x7f\x01\x80", 10)), "a b.[2J..\x80");
}

TEST_F(EditorScreen, ColumnAfterAnEightyCharacterLineIsShownAtEighty) {
    load({x(80)});
    editor.buffer.cur_col = 81;
    edit_place_cursor();
    ASSERT_FALSE(editor.output.empty());
    EXPECT_EQ(editor.output.back().kind, EDIT_LOCATE);
    EXPECT_EQ(editor.output.back().x, 80);
    EXPECT_EQ(editor.buffer.cur_col, 81);
}

TEST_F(EditorScreen, TheMenuKeys) {
    struct Case {
        const char* name;
        std::vector<EditKey> keys;
        EditAction last;
        int state;
    } cases[] = {
        {"Q quits", {{27}, {'q'}}, EDIT_LEAVE, 0},
        {"another key leaves", {{27}, {'x'}}, EDIT_LEAVE, 0},
        {"S saves", {{27}, {'s'}}, EDIT_SAVE, 0},
        {"C goes on", {{27}, {'c'}}, EDIT_GO_ON, 0},
        {"H shows the help", {{27}, {'h'}}, EDIT_GO_ON, 2},
        {"S ending the help saves", {{27}, {'h'}, {'S'}}, EDIT_SAVE, 0},
        {"another key ends the help", {{27}, {'h'}, {'x'}}, EDIT_GO_ON, 0},
        {"a second Escape goes on", {{27}, {27}}, EDIT_GO_ON, 0},
        {"a split cursor key goes on", {{27}, {'['}}, EDIT_GO_ON, 0},
        {"an SS3 start goes on", {{27}, {'O'}}, EDIT_GO_ON, 0},
        {"a whole sequence goes on", {{27}, {5, EDIT_KEY_SEQUENCE}}, EDIT_GO_ON, 0},
        {"an Alt key goes on", {{27}, {'x', EDIT_KEY_AFTER_ESC}}, EDIT_GO_ON, 0},
    };
    for (const Case& c : cases) {
        load({"abc"});
        edit_keys_reset(editor.keys);
        EditAction a = EDIT_GO_ON;
        for (const EditKey& k : c.keys)
            a = edit_key(k);
        EXPECT_EQ(a, c.last) << c.name;
        EXPECT_EQ(editor.menu_state, c.state) << c.name;
    }
}

namespace {

// Feeds bytes; "\\xfe" in the script is a pause longer than the sequence wait.
std::string decode(const std::string& script, const std::vector<uint8_t>& scans = {}) {
    // A decoder of its own keeps each script apart from the editor's global edit_keys.
    EditKeyDecoder d;
    for (char c : script) {
        // Both sides are plain char, so this matches whether char is signed or not. The byte 0xFE
        // itself can therefore not be fed through a script.
        if (c == '\xfe')
            edit_keys_timeout(d);
        else
            edit_keys_feed(d, static_cast<uint8_t>(c));
    }
    for (uint8_t s : scans)
        edit_keys_feed_scan(d, s);
    // Ends whatever is still pending: a lone Escape becomes a key only once the wait for a
    // sequence is over.
    edit_keys_timeout(d);
    std::string out;
    EditKey k;
    while (edit_keys_next(d, k)) {
        if (!out.empty()) out += ' ';
        // P is a plain key, S one made from a sequence or a scan code, and A one that came right
        // after an Escape: ESC x reads "P27 A120".
        out += k.kind == EDIT_KEY_PLAIN ? 'P' : k.kind == EDIT_KEY_SEQUENCE ? 'S' : 'A';
        out += std::to_string(k.code);
    }
    return out;
}

} // namespace

TEST(EditorKeys, TerminalFormsBecomeTheEditorsKeys) {
    // Sequences turn into the editor's control codes, so the up arrow is 5, the same as ^E. A
    // complete but unknown sequence gives S0 and swallows all its bytes, so the x after it arrives
    // alone; one that is cut short or broken gives nothing. In the cut-short row the literal is
    // split before "A", because A is a hex digit and would be read as part of \xfe.
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys;
    } cases[] = {
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", "S5 S24 S4 S19"},
        {"SyncTERM Home End PgUp PgDn Ins", "\x1b[H\x1b[K\x1b[V\x1b[U\x1b[@", "S12 S16 S18 S3 S22"},
        {"VT220 keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", "S12 S22 S7 S16 S18 S3"},
        {"xterm End and SS3 Home End", "\x1b[F\x1bOH\x1bOF\x1bOA", "S16 S12 S16 S5"},
        {"the table's other finals", "\x1b[R\x1bOr\x1bOq\x1bOn", "S16 S18 S3 S22"},
        {"Ctrl+arrows move by words", "\x1b[1;5C\x1b[1;5D\x1b[1;2A", "S6 S1 S5"},
        {"F5 is dropped whole", "\x1b[15~x", "S0 P120"},
        {"an unknown SS3 key is dropped whole", "\x1bOPx", "S0 P120"},
        {"a long parameter run is dropped whole", "\x1b[" + x(40, '1') + "Ax", "S0 P120"},
        {"a lone Escape", "\x1b", "P27"},
        {"ESC then a plain key", "\x1bx", "P27 A120"},
        {"a sequence broken by a control byte", "\x1b[1\x05", "P5"},
        {"a cut-short sequence is dropped",
         "\x1b[\xfe"
         "A",
         "P65"},
        {"Enter as CR LF is one Enter", "a\r\nb", "P97 P13 P98"},
        {"an LF later is ^J", "\r\xfe\n", "P13 P10"},
        {"^A and ^N reach the editor", "\x01\x0e", "P1 P14"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
    // Scan codes and keys pair up by position: 72 gives S5 like the up arrow's sequence, 115 and
    // 116 give the word moves S1 and S6, and 59, which has no use here, gives S0.
    EXPECT_EQ(decode("", {72, 80, 75, 77, 71, 79, 73, 81, 82, 83, 115, 116, 59}),
              "S5 S24 S19 S4 S12 S16 S18 S3 S22 S7 S1 S6 S0")
        << "the sysop's extended keys";
}

// Reformatting or splitting with the cursor on the window's last row keeps
// the cursor's line in the window.
TEST_F(EditorScreen, TheCursorStaysInTheWindowAtItsLastRow) {
    std::vector<std::string> text;
    for (int i = 1; i <= 30; ++i)
        text.push_back("w" + std::to_string(i));
    struct Case {
        const char* name;
        int line, col;
        std::string keys;
    } cases[] = {
        {"^B past the text's end", 30, 1, ctl('B')},
        {"^N on the last row", 19, 2, ctl('N')},
        {"Enter on the last row", 19, 2, "\r"},
    };
    for (const Case& c : cases) {
        load(text);
        if (std::string(c.name).find("^B") == 0) {
            load(std::vector<std::string>(text.begin(), text.begin() + 18));
            editor.buffer.cur_line = 18;
        } else {
            editor.buffer.cur_line = static_cast<int16_t>(c.line);
        }
        editor.buffer.cur_col = static_cast<int16_t>(c.col);
        editor.buffer.top_line = 1;
        press(c.keys);
        EXPECT_GE(editor.buffer.cur_line, editor.buffer.top_line) << c.name;
        EXPECT_LT(editor.buffer.cur_line, editor.buffer.top_line + EDIT_WINDOW_ROWS) << c.name;
    }
}

// Enter and ^N on the window's last two rows, from the opening of a 39-line
// file: Enter turns the page as a scroll does and the cursor goes on to the
// new line; ^N keeps the shortened line, where its cursor stays, in the
// window.
TEST_F(EditorScreen, EnterAndSplitOnTheLastRowsPlaceTheWindow) {
    std::vector<std::string> text;
    for (int i = 1; i <= 39; ++i)
        text.push_back("line " + std::to_string(i));
    struct Case {
        const char* name;
        int downs; // ^X presses from line 1
        std::string key;
        int end_line, end_col, end_top;
    } cases[] = {
        {"Enter on row 18", 17, "\r", 19, 1, 10},
        {"Enter on row 19 turns a whole page", 18, "\r", 20, 1, 20},
        {"^N on row 18", 17, ctl('N'), 18, 8, 10},
        {"^N on row 19 keeps the shortened line in the middle row", 18, ctl('N'), 19, 8, 10},
    };
    for (const Case& c : cases) {
        load(text);
        editor.insert_mode = true;
        edit_open();
        press(ctl('R') + std::string(19, ctl('E')[0]) + ctl('P') +
              std::string(static_cast<std::size_t>(c.downs), ctl('X')[0]) + ctl('P'));
        ASSERT_EQ(editor.buffer.top_line, 1) << c.name;
        ASSERT_EQ(editor.buffer.cur_line, c.downs + 1) << c.name;
        press(c.key);
        EXPECT_EQ(editor.buffer.cur_line, c.end_line) << c.name;
        EXPECT_EQ(editor.buffer.cur_col, c.end_col) << c.name;
        EXPECT_EQ(editor.buffer.top_line, c.end_top) << c.name;
        EXPECT_EQ(lines().size(), 40u) << c.name;
    }
}

// A failed read ends a text file as its end would, and says so.
TEST(DosTextFile, AReadErrorIsReported) {
    auto f = std::make_unique<DosTextFile>();
    // The reset comes before the descriptor is put in by hand, so that it cannot overwrite it.
    dos_text_reset(*f);
    f->fd = ::open("/tmp", O_RDONLY | O_DIRECTORY); // read() fails on a directory
    ASSERT_GE(f->fd, 0);
    std::string line;
    EXPECT_FALSE(dos_text_read_line(*f, line));
    // The false above would look the same at a normal end of file; this flag is what tells the two
    // apart.
    EXPECT_TRUE(f->read_error);
    dos_text_close(*f);
}
