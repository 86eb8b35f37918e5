// File tagging and the protocol transfers: TAG, UNTAG, SEND and ZUP.
#include <algorithm>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

namespace {

constexpr std::size_t TAG_TEXT_MAX = 255;

void entry_line(int slot) {
    door_put_line("  " + std::to_string(slot + 1) + "  " + tag_list.paths[slot] + "  ");
}

// No caller line: a local session, or a port numbered 0.
bool no_line(const std::string& port) {
    return port == "0" || session.local_mode;
}

// The size of a file of the view; 0 when it cannot be found.
uint64_t file_bytes(const std::string& dos_path) {
    DosSearch search;
    DosFindEntry entry;
    return dos_find_first(dos_path, 0, search, entry) == DOS_OK ? entry.size : 0;
}

std::string bytes_text(uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The line the sysop's log keeps for a SEND: the files, their bytes, and
// what the sender's exit status says of them.
std::string send_outcome(const DszSend& sent) {
    std::string line = "SEND";
    uint64_t bytes = 0;
    for (const std::string& f : sent.files) {
        line += " " + f;
        bytes += file_bytes(f);
    }
    if (!sent.files.empty()) line += " (" + bytes_text(bytes) + ")";
    line += ": ";
    if (!sent.not_run.empty()) return line + "not sent, " + sent.not_run;
    switch (sent.end) {
    case CHILD_NOT_STARTED: return line + "not sent, no process could be made";
    case CHILD_ENDED_BY_WATCH: return line + "not all sent, the caller hung up";
    case CHILD_ENDED_BY_LIMIT: return line + "not all sent, sz had more processes than CHILDPROCS";
    default: break;
    }
    return line + (sent.status == 0 ? "sent" : "not all sent") + ", sz exit status " +
           std::to_string(sent.status);
}

// The lines the sysop's log keeps for a ZUP into dir: each file rz made,
// kept or not and why, then how rz ended.
void log_receive(const std::string& dir) {
    const DosReceive& r = dos_last_receive();
    std::string ended = r.end == CHILD_NOT_STARTED      ? "no process could be made"
                        : r.end == CHILD_ENDED_BY_WATCH ? "the caller hung up"
                        : r.end == CHILD_ENDED_BY_LIMIT
                            ? "rz had more processes than CHILDPROCS"
                            : "rz exit status " + std::to_string(r.status);
    if (!r.not_run.empty()) {
        door_log("ZUP " + dir + ": nothing received, " + r.not_run,
                 r.not_run == "no rz on PATH" ? DOOR_LOG_WARNING : DOOR_LOG_EVENT);
        return;
    }
    int kept = 0;
    for (const DosUploadFile& f : r.files) {
        kept += f.not_kept.empty();
        door_log("ZUP " + dir + f.name + ": " + (f.not_kept.empty() ? "kept, " : "not kept, ") +
                 bytes_text(f.bytes) + (f.not_kept.empty() ? "" : " (" + f.not_kept + ")"));
    }
    door_log("ZUP " + dir + ": " + std::to_string(kept) + " of " + std::to_string(r.files.size()) +
             (r.files.size() == 1 ? " file" : " files") + " kept, " + ended);
}

std::string files_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// Why a tagged file stays out of SEND's batch; empty when it goes.
std::string send_refusal(const std::string& path) {
    if (!shell_plain_text(path)) return "its name holds <, >, | or a control byte";
    if (!dos_file_readable(path)) return "it can no longer be read";
    return {};
}

// The line that asks the caller to start his receiver for a batch of n.
std::string download_prompt(std::size_t n) {
    return "Start your ZMODEM download now (" + files_text(n) +
           "); press CTRL x several times to cancel";
}

// What the caller is told of SEND: how many of his tagged files went, by
// the sender's exit status (which does not say which file of a batch
// failed).
std::string send_result(const DszSend& sent, int tagged) {
    const std::size_t n = sent.files.size();
    if (n == 0 || !sent.not_run.empty() || sent.end == CHILD_NOT_STARTED)
        return "Download failed: no file sent";
    if (sent.end != CHILD_ENDED || sent.status != 0)
        return n == 1 ? "Download failed: the file was not sent whole"
                      : "Download failed: not all of the " + files_text(n) + " were sent";
    if (n == static_cast<std::size_t>(tagged))
        return "Download complete: " + files_text(n) + " sent";
    return "Download complete: " + std::to_string(n) + " of " +
           files_text(static_cast<std::size_t>(tagged)) + " sent";
}

} // namespace

bool shell_tag_number(std::string_view text, int64_t& value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == text.size()) return false;
    // Past 16 bits the value only has to stay past them: it names no slot.
    constexpr int64_t FAR_OUT = int64_t{1} << 40;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : -1;
        if (digit < 0) return false;
        v = std::min(v * base + digit, FAR_OUT);
    }
    value = negative ? -v : v;
    return true;
}

void shell_tag_list() {
    if (tag_list.count == 0) door_put_line(" No files taged");
    for (int i = 0; i < tag_list.count; ++i)
        entry_line(i);
}

void shell_tag_add(std::string_view name) {
    // The door sends what it can read: on Linux the door's user seldom may
    // write a download area, which the DOS test for a read-only file
    // would take for a missing file.
    if (!dos_file_readable(name)) {
        con_write_line(std::string(name) + " NOT FOUND");
        return;
    }
    int slot = tag_list.count++;
    std::string shown = std::string(name).find('\\') != std::string::npos
                            ? std::string(name)
                            : shell_current_dir() + std::string(name);
    tag_list.paths[slot] = text_fit(shown, TAG_TEXT_MAX);
    // The shown text of a relative or drive-relative name would name
    // another file once the current directory changes: the file sent is
    // the one tagged.
    tag_list.full_paths[slot] = dos_full_path(name);
    for (int i = 0; i < tag_list.count; ++i)
        entry_line(i);
}

void shell_untag(std::string_view number) {
    int64_t n = 0;
    if (!shell_tag_number(number, n)) {
        door_put_line("  YOU MUST SUPPLY A TAGED FILE NUMBER\r\n");
        return;
    }
    if (n < 1 || n > tag_list.count) {
        door_put_line("  NO FILES UNTAGED");
        return;
    }
    int slot = static_cast<int>(n) - 1;
    door_put_line("  " + tag_list.paths[slot] + "   UNTAGED\r\n");
    for (int i = slot; i + 1 < tag_list.count; ++i) {
        tag_list.paths[i] = tag_list.paths[i + 1];
        tag_list.full_paths[i] = tag_list.full_paths[i + 1];
    }
    --tag_list.count;
}

void shell_send() {
    console.more_enabled = false;
    const std::string port = std::to_string(session.com_port);
    if (no_line(port)) exit_program(0);
    // One run of the sender for every tagged file, a ZMODEM batch: the
    // caller's receiver starts once, however long it takes to start, and
    // no sender opens a session while the one before it is still closing.
    door_clear_screen();
    const int tagged = tag_list.count;
    std::vector<std::string> paths, not_sent;
    for (int i = 0; i < tagged; ++i) {
        const std::string& path = tag_list.full_paths[i];
        std::string why = send_refusal(path);
        if (why.empty())
            paths.push_back(path);
        else
            not_sent.push_back("Not sent: " + tag_list.paths[i] + " (" + why + ")");
    }
    // Before the sender's first byte, which the wait before the run sends
    // this line ahead of.
    if (!paths.empty() && !door_caller_starts_downloads())
        door_put_line(download_prompt(paths.size()));
    // A caller who hung up ends the door at the look at the session in the
    // wait after the run.
    DszSend sent = dos_dsz_send(session.com_port, paths);
    if (sent.end == CHILD_NOT_STARTED) door_put_line(" COULDN'T EXECUTE COMMAND.COM");
    // A missing sender is the sysop's to mend.
    door_log(send_outcome(sent),
             sent.not_run == "no sz on PATH" ? DOOR_LOG_WARNING : DOOR_LOG_EVENT);
    wait_delay_ms(2000);
    // Once the caller's receiver is through, which would take the lines for
    // its own, he reads what became of his files before the door ends.
    for (const std::string& line : not_sent)
        door_put_line(line);
    door_put_line(send_result(sent, tagged));
    shell.upper_word = "EXIT";
    tag_list.count = 0;
}

void shell_receive() {
    door_clear_screen();
    door_put_line("");
    door_put_line("Waiting to recieve file(s), Press CTRL x several times to abort");
    door_put_line("");
    const std::string port = std::to_string(session.com_port);
    if (no_line(port)) return;
    const std::string dir = shell_current_dir();
    shell_run_command("dsz port " + port + " rz ");
    log_receive(dir);
    door_set_fg(15);
    wait_delay_ms(2000);
    fossil_init(); // the port is the door's again, as after a DOS protocol driver
    // The caller reads which of his files stayed out, and why, as the sysop
    // read it during the transfer: once his own program is through, which
    // would take the lines for its own.
    for (const std::string& line : dos_upload_report())
        door_send_remote(line + "\r\n");
    // A receiver that never ran is told to both sides; the cause (no rz on
    // PATH, no staging directory) is the sysop's, in his log.
    if (!dos_last_receive().not_run.empty() || dos_last_receive().end == CHILD_NOT_STARTED)
        door_put_line("Upload failed: the door could not start its receiver");
}
