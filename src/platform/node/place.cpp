// Where the nodes' sockets are (NODEDIR, or the runtime directory a Linux
// user has), who besides the door's user may use them (NODEGROUP), and the
// one line a door tells of itself.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/node/private/node.h"

NodeSettings node_settings;

void node_settings_reset() {
    node_settings = NodeSettings{};
}

namespace {

// A group by its name, or by its number.
bool group_id(const std::string& name, gid_t& gid) {
    if (name.empty()) return false;
    if (name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 9) {
        gid = static_cast<gid_t>(std::stoul(name));
        return true;
    }
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found) return false;
    gid = found->gr_gid;
    return true;
}

// A field of the report: no tab and no line end, which frame it.
std::string field(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::vector<std::string_view> split_tabs(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t tab = text.find('\t');
        parts.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) return parts;
        text.remove_prefix(tab + 1);
    }
}

bool read_long(std::string_view s, long& out) {
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    out = std::stol(std::string(s));
    if (negative) out = -out;
    return true;
}

} // namespace

bool node_read_setting(const std::string& key, const std::string& value, const std::string& base,
                       std::string& problems) {
    if (key == "NODEDIR") {
        node_settings.dir = value.empty() || value[0] == '/' ? value : base + value;
        while (node_settings.dir.size() > 1 && node_settings.dir.back() == '/')
            node_settings.dir.pop_back();
        return true;
    }
    if (key != "NODEGROUP") return false;
    node_settings.group = value;
    node_settings.group_known = group_id(value, node_settings.gid);
    if (!value.empty() && !node_settings.group_known) {
        if (!problems.empty()) problems += "; ";
        problems += "NODEGROUP " + value + " is no group";
    }
    return true;
}

std::string node_default_dir() {
    // A runtime directory the login gave the user is his alone already.
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zandrel";
    struct stat st {};
    if (lstat("/run/zandrel", &st) == 0 ? S_ISDIR(st.st_mode) && st.st_uid == geteuid()
                                        : access("/run", W_OK | X_OK) == 0)
        return "/run/zandrel";
    return "/tmp/zandrel-" + std::to_string(geteuid());
}

std::string node_dir() {
    return node_settings.dir.empty() ? node_default_dir() : node_settings.dir;
}

std::string node_socket_name(int node) {
    return "node-" + std::to_string(node) + ".sock";
}

std::string node_report_text(const NodeReport& r) {
    return std::to_string(r.node) + "\t" + field(r.caller) + "\t" + field(r.bbs) + "\t" +
           (r.timed ? "1" : "0") + "\t" + std::to_string(r.seconds_left) + "\t" +
           std::to_string(r.idle_s) + "\t" + field(r.doing) + "\t" + (r.paging ? "1" : "0") + "\t" +
           (r.watched ? "1" : "0");
}

bool node_report_parse(std::string_view text, NodeReport& r) {
    std::vector<std::string_view> f = split_tabs(text);
    long node = 0;
    if (f.size() != 9 || !read_long(f[0], node) || !read_long(f[4], r.seconds_left) ||
        !read_long(f[5], r.idle_s))
        return false;
    r.node = static_cast<int>(node);
    r.caller = std::string(f[1]);
    r.bbs = std::string(f[2]);
    r.timed = f[3] == "1";
    r.doing = std::string(f[6]);
    r.paging = f[7] == "1";
    r.watched = f[8] == "1";
    return true;
}

bool node_send(int fd, std::string_view message, int pass_fd) {
    iovec iov{const_cast<char*>(message.data()), message.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof pass_fd);
    }
    return sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}
