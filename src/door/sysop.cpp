// The sysop's hot keys: the help screen, forced chat, the drop to a shell,
// and the screen save area they share.
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

// One save area, allocated with the program: the first 25 rows of cells
// and the cursor. Saves do not nest.
struct ScreenSave {
    uint8_t cells[CON_SAVE_BYTES];
    int x = 1, y = 1; // absolute cursor position
};
ScreenSave screen_save;

constexpr uint8_t ESC = 27, CR = 13, BS = 8, LF = 10;

// Waits for one key from the sysop's keyboard; the caller's keys stay
// queued. Without a keyboard nobody can answer, so nothing is awaited.
void wait_local_key() {
    while (!con_headless() && !con_key_pressed())
        wait_input(1000);
    if (con_key_pressed() && con_read_key() == 0 && con_key_pressed()) con_read_key();
}

void local_in(uint8_t colour, std::string_view text) {
    door_local_fg(colour);
    con_write(text);
}

void box_line(uint8_t left, uint8_t fill, uint8_t right, int width) {
    std::string s(1, static_cast<char>(left));
    s.append(static_cast<std::size_t>(width), static_cast<char>(fill));
    s += static_cast<char>(right);
    con_write_line(s);
}

} // namespace

void door_save_screen() {
    con_save_cells(screen_save.cells);
    screen_save.x = con_where_x();
    screen_save.y = con_where_y() + con_window_top() - 1;
}

void door_restore_screen() {
    con_restore_cells(screen_save.cells);
    int top = con_window_top();
    if (screen_save.y >= top && screen_save.y <= con_window_bottom())
        con_goto(screen_save.x, screen_save.y - top + 1);
}

void door_sysop_help() {
    door_put_line("");
    door_put_line("Sysop using system, please stand-by....");
    door_save_screen();
    con_clear_window();
    uint8_t fg = console.local_fg, bg = console.local_bg;

    door_local_fg(14);
    box_line(218, 196, 191, 30);
    con_write_line("\xB3 Brambleway Hot-Key Help Info \xB3");
    box_line(192, 196, 217, 30);
    con_write_line("");
    local_in(11, "UP-ARR: ");
    local_in(7, "Time limit + 2");
    con_write_line("");
    local_in(11, "DN-ARR: ");
    local_in(7, "Time limit - 2");
    con_write_line("");
    for (int i = 0; i < 26; ++i) {
        if (!hot_keys[i].action) continue;
        local_in(11, std::string("ALT-") + static_cast<char>('A' + i) + ":  ");
        local_in(7, hot_keys[i].description);
        con_write_line("");
    }
    con_goto(1, 20);
    local_in(10, "- Any key to continue -");
    wait_local_key();

    door_local_fg(fg);
    door_local_bg(bg);
    door_restore_screen();
}

void door_chat() {
    door_log("chat: begun by the sysop");
    door_put_line("");
    door_set_fg(12);
    door_put_line("Chat mode enabled. ESC exits.");
    door_set_fg(9);
    bool from_remote = false;
    int word_start = 0;
    std::string word;
    uint8_t k;
    do {
        k = door_get_key();
        if (console.key_from_remote != from_remote) {
            from_remote = console.key_from_remote;
            door_set_fg(from_remote ? 14 : 9);
        }
        door_put(std::string(1, static_cast<char>(k)));
        if (k == BS) {
            door_put(" \b");
            if (!word.empty()) word.pop_back();
        }
        if (k == CR) {
            door_put(std::string(1, static_cast<char>(LF)));
            word_start = 0;
            word.clear();
        }
        if (k != ' ' && k != BS && k != CR && word.size() < TEXT_MAX) word += static_cast<char>(k);
        if (k == ' ') {
            word_start = con_where_x();
            word.clear();
        }
        if (con_where_x() > 75) {
            if (word_start == 0) {
                door_put_line("");
            } else {
                while (con_where_x() > word_start)
                    door_put("\b \b");
                door_put_line("");
                door_put(word);
                // The word now starts its line: should it run past this one
                // too, it is broken at the end, not carried down again.
                word_start = 0;
            }
        }
    } while (k != ESC);
    door_set_fg(console.default_fg);
    door_log("chat: ended");
}

void door_drop_to_dos() {
    door_put_line("");
    door_put_line("Sysop dropping to Dos, please stand-by....");
    door_save_screen();
    if (!session.local_mode) port_close();
    door_log("drop to a shell: the sysop's shell begins");
    bool ran = child_run_sysop_shell();
    door_log(ran ? "drop to a shell: the sysop's shell ended"
                 : "drop to a shell: no shell could start on the sysop's terminal");
    if (!session.local_mode) port_open(session.com_port);
    door_restore_screen();
}

void door_system_info() {
    door_info_screen();
}
