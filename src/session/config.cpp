// The door library's control-file reading and its error reports.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/session.h"

std::string other_key, other_arg, other_rest;
DoorOtherKeyHandler door_other_key_handler = nullptr;
std::vector<std::string> door_program_keys;
DoorSetup door_setup;

void door_setup_reset() {
    door_setup = DoorSetup{};
    other_key.clear();
    other_arg.clear();
    other_rest.clear();
    door_other_key_handler = nullptr;
    door_program_keys.clear();
}

void door_error_report(std::string_view message) {
    con_write("\a\a");
    // The bells sound before the report shows, as the PC's bells take their
    // time; the terminal rings what was written at its flush.
    con_flush();
    con_write("ERROR: ");
    con_write_line(message);
    con_write("\a\a");
    wait_delay_ms(2000);
}

void door_invalid_parameter() {
    door_error_report("Invalid parameter");
    session.end_reason = "invalid parameter in the configuration file";
    if (!door_setup.invalid_parameter.empty())
        session.end_reason += ": " + door_setup.invalid_parameter;
    session.end_is_error = true;
    exit_program(0);
}

void door_config_error(std::string_view message) {
    door_error_report(message);
    session.end_reason = "configuration error: " + std::string(message);
    session.end_is_error = true;
    exit_program(0);
}

namespace {

// Words are separated by blanks and by tabs: an editor may put a tab
// between a key and its value without showing it, and a key with a tab in
// it would otherwise be read as some other key, silently.
constexpr std::string_view BLANKS = " \t";

// One line of the control file as the keys see it.
struct ControlLine {
    std::string key;  // first word, upper case
    std::string word; // first word as written
    std::string arg;  // second word, upper case
    std::string rest; // everything after the first word, blanks at its ends removed
};

ControlLine split_line(std::string_view line) {
    ControlLine l;
    std::size_t b = line.find_first_not_of(BLANKS);
    std::size_t e = line.find_first_of(BLANKS, b);
    std::string_view after = e == std::string_view::npos ? std::string_view() : line.substr(e);
    l.word = text_fit(line.substr(b, e - b), CONTROL_WORD_WIDTH);
    l.key = text_upper(l.word);

    std::size_t rb = after.find_first_not_of(BLANKS);
    if (rb != std::string_view::npos) {
        std::size_t re = after.find_last_not_of(BLANKS);
        std::string_view rest = after.substr(rb, re - rb + 1);
        l.rest = text_fit(rest, CONTROL_WORD_WIDTH);
        l.arg =
            text_fit(text_upper(rest.substr(0, rest.find_first_of(BLANKS))), CONTROL_WORD_WIDTH);
    }
    return l;
}

// A key's own action answers false for an argument it cannot take.
using KeyAction = bool (*)(const ControlLine&);

bool bbs_type_key(const ControlLine& l) {
    for (int t = 0; t < BBS_TYPE_COUNT; ++t) {
        for (const char* word : BBS_TYPES[t].words) {
            if (word && l.arg == word) {
                session.bbs_type = static_cast<uint8_t>(t);
                door_setup.bbs_type_named = true;
                return true;
            }
        }
    }
    return false;
}

bool status_key(const ControlLine& l) {
    if (l.arg != "ON" && l.arg != "OFF") return false;
    session.status_line = l.arg == "ON";
    return true;
}

bool caller_term_key(const ControlLine& l) {
    if (l.arg == "BBS")
        session.caller_term = CALLERTERM_BBS;
    else if (l.arg == "UTF8" || l.arg == "UTF-8")
        session.caller_term = CALLERTERM_UTF8;
    else if (l.arg == "AUTO")
        session.caller_term = CALLERTERM_AUTO;
    else
        return false;
    return true;
}

// Both set the port; the last of them decides whether it overrides the
// port that a drop file names.
bool forcecom_key(const ControlLine& l) {
    session.com_port = static_cast<uint8_t>(text_number(l.arg));
    door_setup.com_forced = true;
    return true;
}
bool comport_key(const ControlLine& l) {
    session.com_port = static_cast<uint8_t>(text_number(l.arg));
    door_setup.com_forced = false;
    return true;
}

// One row per key, naming the field it sets. A flag key ignores whatever
// follows it; a number keeps the low bits of its field; a text is the rest
// of the line, case kept, cut to its field.
struct ControlKey {
    const char* key;
    bool* flag = nullptr;
    bool flag_value = true;
    uint8_t* number8 = nullptr;
    uint16_t* number16 = nullptr;
    std::string* text = nullptr;
    std::size_t width = 0;
    KeyAction action = nullptr;
};

const ControlKey CONTROL_KEYS[] = {
    {.key = "QUIET", .flag = &session.quiet},
    {.key = "FORCECOM", .action = forcecom_key},
    {.key = "COLOR", .flag = &session.use_color},
    {.key = "MONO", .flag = &session.use_color, .flag_value = false},
    {.key = "SYSOPFIRST", .text = &session.sysop_first_name, .width = NAME_WIDTH},
    {.key = "SYSOPLAST", .text = &session.sysop_last_name, .width = NAME_WIDTH},
    {.key = "BBSNAME", .text = &session.bbs_name, .width = BBS_NAME_WIDTH},
    {.key = "BBSTYPE", .action = bbs_type_key},
    {.key = "STATUS", .action = status_key},
    {.key = "MAXTIME", .number16 = &session.max_time},
    {.key = "INTERNAL", .flag = &session.use_fossil, .flag_value = false},
    {.key = "STATFORE", .number8 = &session.status_fg},
    {.key = "STATBACK", .number8 = &session.status_bg},
    {.key = "COLOR1", .flag = &session.color1_graphics},
    {.key = "43LINE", .flag = &session.lines_43},
    {.key = "COMPORT", .action = comport_key},
    {.key = "SOUNDBLASTER", .flag = &session.sound_blaster},
    {.key = "SBINT", .number16 = &session.sb_irq},
    {.key = "SBADDR", .number16 = &session.sb_port},
    {.key = "LOGFILE", .text = &session.log_file, .width = TEXT_MAX},
    {.key = "CALLERTERM", .action = caller_term_key},
    {.key = "IDLE", .number16 = &session.idle_minutes},
};

bool apply_key(const ControlKey& k, const ControlLine& l) {
    if (k.flag) *k.flag = k.flag_value;
    if (k.number8) *k.number8 = static_cast<uint8_t>(text_number(l.arg));
    if (k.number16) *k.number16 = static_cast<uint16_t>(text_number(l.arg));
    if (k.text) *k.text = text_fit(l.rest, k.width);
    return k.action ? k.action(l) : true;
}

void set_defaults() {
    static_cast<DoorSettings&>(session) = DoorSettings{};
    static_cast<ControlReading&>(door_setup) = ControlReading{};
}

bool is_comment(const std::string& line) {
    return line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';');
}

// A line that the program using the library reads itself: it begins with
// one of its keys, written as that program's reader wants it.
bool program_key(const std::string& line) {
    for (const std::string& key : door_program_keys)
        if (line.compare(0, key.size(), key) == 0) return true;
    return false;
}

bool platform_key(int number) {
    const std::vector<int>& lines = platform_settings.key_lines;
    return std::find(lines.begin(), lines.end(), number) != lines.end();
}

// A key that no reader of the file knows is still ignored, as DOS doors
// did, but the sysop hears of it: a mistyped key is a setting lost without
// a word.
void note_unknown_key(const std::string& file_name, int number, const ControlLine& l,
                      const std::string& line) {
    if (program_key(line) || platform_key(number)) return;
    std::string word = l.word;
    for (char& c : word)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    door_setup.control_notes.push_back(file_name + " line " + std::to_string(number) +
                                       ": unknown key " + word + ", ignored");
}

const ControlKey* find_key(const std::string& key) {
    for (const ControlKey& k : CONTROL_KEYS)
        if (key == k.key) return &k;
    return nullptr;
}

// What a key that stopped the reading wanted instead.
std::string wanted_instead(const ControlLine& l) {
    if (l.key == "CALLERTERM") return "not BBS, UTF8 or AUTO";
    if (l.key != "BBSTYPE") return "not ON or OFF";
    std::string words;
    for (const BbsType& t : BBS_TYPES)
        for (const char* word : t.words)
            if (word) words += (words.empty() ? "" : ", ") + std::string(word);
    return "not a BBS type (" + words + ")";
}

bool apply_line(const ControlLine& l) {
    if (const ControlKey* k = find_key(l.key)) return apply_key(*k, l);
    other_key = l.key;
    other_arg = l.arg;
    other_rest = l.rest;
    if (door_other_key_handler) door_other_key_handler();
    return true;
}

// A /P or /N switch: how every BBS starts a door.
bool bbs_switch_given() {
    for (const std::string& parameter : door_parameters) {
        std::string p = text_upper(parameter);
        if (p.size() >= 2 && p[0] == '/' && (p[1] == 'P' || p[1] == 'N')) return true;
    }
    return false;
}

} // namespace

ControlLoad door_load_control_file(const std::string& host_path) {
    set_defaults();
    DosTextFile f;
    if (!dos_text_open_host(f, host_path)) return CONTROL_MISSING;
    dos_text_skip_bom(f);
    const std::string file_name = host_path.substr(host_path.rfind('/') + 1);
    std::string line;
    bool good = true;
    for (int number = 1; good && dos_text_read_line(f, line); ++number) {
        if (is_comment(line) || line.find_first_not_of(BLANKS) == std::string::npos) continue;
        ControlLine l = split_line(line);
        if (!find_key(l.key)) note_unknown_key(file_name, number, l, line);
        good = apply_line(l);
        if (!good)
            door_setup.invalid_parameter = file_name + " line " + std::to_string(number) + ": " +
                                           l.word + (l.rest.empty() ? "" : " " + l.rest) + ": " +
                                           wanted_instead(l);
    }
    dos_text_close(f);
    if (!good) return CONTROL_INVALID_PARAMETER;

    DoorMode mode = door_apply_switches();
    switch (mode) {
    case DOOR_MODE_NONE: break;
    case DOOR_MODE_M: session.bbs_type = 0; break;
    case DOOR_MODE_L: session.bbs_type = 1; break;
    case DOOR_MODE_S: session.bbs_type = 3; break;
    }
    // The default type is a local logon: the door taken for started by
    // hand, and whoever is at its terminal for the sysop. Under a BBS that
    // is the caller.
    if (mode == DOOR_MODE_NONE && !door_setup.bbs_type_named && bbs_switch_given())
        return CONTROL_NO_BBS_TYPE;
    return CONTROL_LOADED;
}

bool door_started_by_hand() {
    // The last of /L, /M and /S wins, as it does over BBSTYPE once the file
    // has been read to its end; a file that stopped early has not seen it.
    // Only the sysop asks for the hot-key help.
    if (!door_parameters.empty() && (door_parameters[0] == "?" || door_parameters[0] == "/?"))
        return true;
    char mode = 0;
    for (const std::string& parameter : door_parameters) {
        std::string p = text_upper(parameter);
        if (p.size() >= 2 && p[0] == '/' && (p[1] == 'L' || p[1] == 'M' || p[1] == 'S'))
            mode = p[1];
    }
    if (mode) return mode != 'S';
    // A BBS's start with no type named is still a BBS's, never a logon.
    if (!door_setup.bbs_type_named && bbs_switch_given()) return false;
    // Maintenance, local and sysop logons read no drop file; every other
    // type (one without a reader too) is a BBS's.
    return bbs_type_of(session.bbs_type).by_hand;
}

void door_read_control_file(std::string_view control_file_name) {
    // The platform found the file in the start directory without regard to
    // letter case; without that lookup the name is taken as it stands.
    const std::string& found = platform_settings.control_path;
    ControlLoad load =
        door_load_control_file(found.empty() ? std::string(control_file_name) : found);
    // The node of a start refused before the switches were read, for the log.
    if (load == CONTROL_MISSING || load == CONTROL_INVALID_PARAMETER) door_apply_switches();
    // Only now is it known whether a BBS started the door, and so whether its
    // own terminal is the sysop's or the caller's: nothing is shown before.
    std::string console_refused = platform_open_console(door_started_by_hand());
    // The log stays where it was named when the door changes directory.
    if (!session.log_file.empty() && session.log_file[0] != '/')
        session.log_file = found.substr(0, found.rfind('/') + 1) + session.log_file;
    for (const std::string& note : door_setup.control_notes)
        con_write_line(note);
    if (!platform_settings.problems.empty()) door_error_report(platform_settings.problems);
    // The screen's words went by in seconds; the logs keep them with their
    // lines and causes.
    for (const std::string& note : door_setup.control_notes)
        door_log_warning(note);
    for (const std::string& problem : platform_settings.problem_lines)
        door_log_warning(problem);
    if (!console_refused.empty())
        door_log_warning("LOCALCONSOLE " + console_refused + ": no sysop's screen");
    const std::string name(control_file_name);
    // Another name may be one in a drive, where a caller's program could
    // rewrite the file under it: the door will not run on such a file.
    if (unsigned links = dos_host_links(found); links > 1)
        door_config_error("Configuration file, " + name + ", has " + std::to_string(links) +
                          " names (hard links)!");
    switch (load) {
    case CONTROL_LOADED: return;
    case CONTROL_MISSING:
        // No key has been read: the door cannot know its BBS or its port.
        door_error_report("Configuration file, " + name + ", is missing!");
        session.end_reason =
            "configuration file missing: no " + name + " (in any letter case) in " +
            (found.empty() ? "the start directory" : found.substr(0, found.rfind('/')));
        session.end_is_error = true;
        exit_program(0);
    case CONTROL_INVALID_PARAMETER: door_invalid_parameter();
    case CONTROL_NO_BBS_TYPE:
        door_config_error("No BBSTYPE in " + name + ", and /P or /N says a BBS started the door");
    }
}
