// The editor's edge: ED's entry and exit, the file's load and save, the
// keys of both sides through the editor's decoder, and the core's screen
// operations played through the door console.
#include <memory>
#include <string>

#include "door/door.h"
#include "editor/editor.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

enum EditLoadStatus {
    EDIT_LOADED,
    EDIT_TOO_WIDE,  // a line over 80 characters
    EDIT_TOO_LONG,  // 400 lines or more, or too much after the Ctrl-Z
    EDIT_READ_FAIL, // the file could not be read to its end
};

// The reader's buffer is large; one serves every load.
DosTextFile& text_file() {
    static std::unique_ptr<DosTextFile> f = std::make_unique<DosTextFile>();
    return *f;
}

// Reads the open text file into the buffer, no further than it needs: a
// line over 80 characters or a 400th line ends the reading at once.
EditLoadStatus read_lines(DosTextFile& f) {
    bool line_end_seen = false;
    editor.buffer.final_line_end = true;
    int count = 0;
    std::string run;
    // A line of 80 characters and its CR LF.
    constexpr std::size_t RUN_MAX = EDIT_LOAD_WIDTH + 2;
    while (dos_text_read_run(f, run, RUN_MAX) > 0) {
        bool lf = run.back() == '\n';
        if (lf) {
            run.pop_back();
            bool cr = !run.empty() && run.back() == '\r';
            if (cr) run.pop_back();
            if (!line_end_seen)
                editor.buffer.lf_only = !cr; // the first line end sets the file's form
            line_end_seen = true;
        } else if (dos_text_peek(f) >= 0) {
            return EDIT_TOO_WIDE; // no line end within 81 characters
        }
        if (run.size() > EDIT_LOAD_WIDTH) return EDIT_TOO_WIDE;
        if (count == EDIT_MAX_LINES - 1) return EDIT_TOO_LONG;
        edit_line_set(editor.buffer.lines[++count], run);
        if (!lf) editor.buffer.final_line_end = false;
    }
    if (f.read_error) return EDIT_READ_FAIL;
    if (!dos_text_read_tail(f, editor.buffer.tail, EDIT_TAIL_MAX))
        return f.read_error ? EDIT_READ_FAIL : EDIT_TOO_LONG;
    return EDIT_LOADED;
}

// The name of a file's own, the last part of its DOS path.
std::string_view new_file_name(std::string_view dos_path) {
    if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
    std::size_t cut = dos_path.find_last_of("\\/");
    return cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
}

} // namespace

bool edit_load() {
    DosTextFile& f = text_file();
    dos_text_reset(f);
    int err = DOS_OK;
    f.fd = dos_open_read(editor.buffer.file_name, err);
    if (f.fd < 0) {
        // Only a name that is not there starts a new file; one that is there
        // but cannot be read is never replaced by an empty one.
        if (err != DOS_FILE_NOT_FOUND && err != DOS_PATH_NOT_FOUND) {
            door_put_line(" Unable to open file ");
            return false;
        }
        // Nor is a new file made under a name a caller may not give one (a
        // hidden dot-file, a control byte).
        if (std::string why = dos_new_name_refusal(new_file_name(editor.buffer.file_name));
            !why.empty()) {
            door_put_line(" Unable to create file: " + why + " ");
            return false;
        }
        return true;
    }
    EditLoadStatus status = read_lines(f);
    dos_text_close(f);
    switch (status) {
    case EDIT_LOADED: return true;
    case EDIT_TOO_WIDE:
        door_put_line("This file has lines that are longer than 80 columns");
        return false;
    case EDIT_TOO_LONG: door_put_line(" File to big to edit "); return false;
    case EDIT_READ_FAIL: door_put_line(" Error reading file "); return false;
    }
    return false;
}

int edit_save() {
    return dos_save_file(editor.buffer.file_name, edit_file_bytes());
}

void edit_flush() {
    for (const EditOp& op : editor.output) {
        switch (op.kind) {
        case EDIT_PUT: door_put(op.text); break;
        case EDIT_LOCATE: door_locate(op.x, op.y); break;
        case EDIT_CLEAR_EOL:
            door_send_remote("\x1b[K");
            con_clear_eol();
            break;
        case EDIT_LEFT:
            door_send_remote("\x1b[D");
            if (con_where_x() > 1) con_goto(con_where_x() - 1, con_where_y());
            break;
        case EDIT_FG: door_set_fg(op.x); break;
        case EDIT_CLEAR_SCREEN: door_clear_screen(); break;
        }
    }
    editor.output.clear();
}

namespace {

// One byte from either side: the sysop's extended keys as 0 and their scan
// code (after the hot keys have had them), the caller's bytes as they come.
// False when nothing came within timeout_ms.
bool read_key_bytes(int timeout_ms) {
    if (session.local_mode) {
        // A local session reads the keyboard alone, without the door's hot
        // keys or its look at the session.
        uint64_t end = clock_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
        while (!con_key_pressed()) {
            uint64_t now = clock_ms();
            if (timeout_ms >= 0 && now >= end) return false;
            wait_input(timeout_ms < 0 ? -1 : static_cast<int>(end - now));
        }
    } else if (!door_key_wait(timeout_ms)) {
        return false;
    }
    if (con_key_pressed()) {
        uint8_t k = con_read_key();
        if (k == 0 && con_key_pressed()) {
            uint8_t scan = con_read_key();
            if (!session.local_mode && door_hot_key(scan)) {
                // The sysop's screen (chat, a shell) went over the editor's.
                edit_draw_screen();
                return true;
            }
            edit_keys_feed_scan(editor.keys, scan);
            return true;
        }
        edit_keys_feed(editor.keys, k);
        return true;
    }
    edit_keys_feed(editor.keys, door_wait_key());
    return true;
}

// The door's notice on the message row, once the menu lets go of it.
void show_notice() {
    if (editor.notice.empty() || editor.menu_state != 0) return;
    edit_message(editor.notice);
    editor.notice.clear();
    edit_flush();
}

// Called from the door's key wait: the editor's output is played already.
void take_notice(std::string_view text) {
    editor.notice = std::string(text);
    show_notice();
}

EditKey next_key() {
    EditKey key;
    for (;;) {
        if (edit_keys_next(editor.keys, key)) return key;
        edit_flush();
        if (edit_keys_waiting_rest(editor.keys)) {
            if (!read_key_bytes(EDIT_SEQUENCE_WAIT_MS)) edit_keys_timeout(editor.keys);
        } else {
            read_key_bytes(-1);
        }
    }
}

} // namespace

void shell_edit(std::string_view file_name) {
    if (file_name.empty()) {
        // On the local screen only: the caller never sees it.
        con_write_line(" You must supply a name");
        return;
    }
    edit_reset();
    editor.buffer.file_name = std::string(file_name.substr(0, 255));
    if (!edit_load()) return;
    edit_keys_reset(editor.keys);
    // A caller whose Enter is CR LF has the LF of the ED line still to come.
    editor.keys.after_cr = console.line_ended_by_cr;
    console.line_ended_by_cr = false;
    editor.output.clear();
    editor.notice.clear();
    editor.message_width = 0;
    edit_open();
    // The door's notices (a time warning) go on the message row, not over
    // the text.
    door_notice_set(take_notice);
    for (;;) {
        EditAction action = edit_key(next_key());
        if (action == EDIT_LEAVE) break;
        if (action == EDIT_SAVE) {
            edit_flush();
            edit_saved(edit_save());
        }
        show_notice();
    }
    door_notice_set(nullptr);
    editor.output.clear();
    door_clear_screen();
}
