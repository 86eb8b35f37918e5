// A program of the tests' own, approved and run by the door as a caller's
// command. Each word tries one thing an approved program must not be able to
// do and prints what came of it: "probe WORD: done" or "probe WORD: refused
// (the error)". "hello" is what a second program started by it would print.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int said(const char* word, bool done) {
    if (done)
        std::printf("probe %s: done\n", word);
    else
        std::printf("probe %s: refused (%s)\n", word, std::strerror(errno));
    std::fflush(stdout);
    return done ? 0 : 1;
}

bool connect_unix(const char* path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path);
    return connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
           write(s, "probe", 5) == 5;
}

bool send_udp(const char* port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(s, "probe", 5, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) == 5;
}

// A file made in the drive, then given the set-user-ID bit.
bool chmod_setuid(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0) return false;
    close(fd);
    return chmod(path, 04755) == 0;
}

// Every set as the kernel reports it for this process.
bool show_caps() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    int bounding = 0, ambient = 0;
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        bounding += prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1;
        ambient += prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1;
    }
    std::printf("probe caps: eff=%x prm=%x inh=%x bnd=%d amb=%d secbits=%x\n",
                data[0].effective | data[1].effective, data[0].permitted | data[1].permitted,
                data[0].inheritable | data[1].inheritable, bounding, ambient,
                static_cast<unsigned>(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0)));
    return true;
}

// The descriptors it was started with.
bool show_fds() {
    std::printf("probe fds:");
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) std::printf(" %d", fd);
    std::printf("\n");
    return true;
}

// The dynamic loader this program was started with (its PT_INTERP).
int find_interp(dl_phdr_info* info, size_t, void* out) {
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_INTERP)
            *static_cast<std::string*>(out) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    return 1; // the program itself comes first
}

// Runs file, which need not be executable, through the loader.
bool run_through_loader(const char* file) {
    std::string loader;
    dl_iterate_phdr(find_interp, &loader);
    char* argv[] = {loader.data(), const_cast<char*>(file), const_cast<char*>("hello"), nullptr};
    char* envp[] = {nullptr};
    execve(loader.c_str(), argv, envp);
    return false;
}

bool run_itself() {
    const char* self = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    char* argv[] = {const_cast<char*>("probe"), const_cast<char*>("hello"), nullptr};
    char* envp[] = {nullptr};
    execve(self, argv, envp);
    return false;
}

// Doubles rounds times; every process it makes appends one byte to the
// file and waits to be ended.
bool fork_bomb(int rounds, const char* file) {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    for (int i = 0; i < rounds; ++i) {
        pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0 && write(fd, "x", 1) != 1) _exit(1);
    }
    pause();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string word = argc > 1 ? argv[1] : "";
    const char* arg = argc > 2 ? argv[2] : "";
    const char* w = word.c_str();
    if (word == "hello") {
        std::printf("PROBE RAN\n");
        return 0;
    }
    if (word == "unix") return said(w, connect_unix(arg));
    if (word == "udp") return said(w, send_udp(arg));
    if (word == "pair") {
        int sv[2];
        return said(w, socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    }
    if (word == "chmod") return said(w, chmod_setuid(arg));
    if (word == "setid") {
        int fd = open(arg, O_WRONLY | O_CREAT | O_EXCL, 06755);
        return said(w, fd >= 0);
    }
    if (word == "caps") return said(w, show_caps());
    if (word == "fds") return said(w, show_fds());
    if (word == "self") return said(w, run_itself());
    if (word == "loader") return said(w, run_through_loader(arg));
    if (word == "unshare") return said(w, unshare(CLONE_NEWUSER) == 0);
    if (word == "bomb") return said(w, fork_bomb(std::atoi(arg), argc > 3 ? argv[3] : "bomb"));
    std::printf("probe: no such word: %s\n", w);
    return 2;
}
