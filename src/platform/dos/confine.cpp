// The confinement of the programs a caller runs. Three parts:
// - Landlock (the kernel's Documentation/userspace-api/landlock.rst) keeps it
//   to the drives. Landlock only grants: what a ruleset handles is denied
//   unless a rule beneath which the accessed path lies allows it. Rules are
//   tied to the inodes opened when they are added, and a right given to a
//   directory holds for everything beneath it, whatever its name.
// - A seccomp filter (Documentation/userspace-api/seccomp_filter.rst), made
//   with libseccomp, refuses what Landlock does not see: a second execve (the
//   loader run as a program reads a file it is not allowed to execute),
//   sockets, set-user-ID modes, and the calls of a system service's denylist.
// - No capability in any set, and none to come back through uid 0.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"

// The system headers may come from a kernel older than the one we run on.
// These are the kernel's values (include/uapi/linux/landlock.h).
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#endif
#ifndef __NR_landlock_add_rule
#define __NR_landlock_add_rule 445
#endif
#ifndef __NR_landlock_restrict_self
#define __NR_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13) // ABI 2
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14) // ABI 3
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15) // ABI 5
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0) // ABI 4
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1) // ABI 4
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0) // ABI 6
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1) // ABI 6
#endif

namespace {

// struct landlock_ruleset_attr as of ABI 6; older headers lack the last two
// members. The kernel takes the size we pass, so an older kernel is given
// only the members it knows.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net; // ABI 4
    uint64_t scoped;             // ABI 6
};

constexpr uint64_t FS_EXECUTE = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t FS_WRITE_FILE = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr uint64_t FS_READ_FILE = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t FS_READ_DIR = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t FS_REMOVE_DIR = LANDLOCK_ACCESS_FS_REMOVE_DIR;
constexpr uint64_t FS_REMOVE_FILE = LANDLOCK_ACCESS_FS_REMOVE_FILE;
constexpr uint64_t FS_MAKE_DIR = LANDLOCK_ACCESS_FS_MAKE_DIR;
constexpr uint64_t FS_MAKE_REG = LANDLOCK_ACCESS_FS_MAKE_REG;
constexpr uint64_t FS_MAKE_SYM = LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr uint64_t FS_REFER = LANDLOCK_ACCESS_FS_REFER;
constexpr uint64_t FS_TRUNCATE = LANDLOCK_ACCESS_FS_TRUNCATE;
constexpr uint64_t FS_IOCTL_DEV = LANDLOCK_ACCESS_FS_IOCTL_DEV;

// ABI 1 knows EXECUTE through MAKE_SYM (bits 0-12).
constexpr uint64_t FS_ABI1 = (FS_MAKE_SYM << 1) - 1;
// The rights a rule on a file, not a directory, may carry; the kernel refuses
// the others there.
constexpr uint64_t FS_FILE_RIGHTS =
    FS_EXECUTE | FS_WRITE_FILE | FS_READ_FILE | FS_TRUNCATE | FS_IOCTL_DEV;

// What a program may do beneath a drive root: files and directories, made,
// removed, moved within the drives, truncated. Never executed; no device
// node (a root caller could make one for the disk), no symbolic link, fifo
// or socket left behind for the unconfined door or the sysop's tools to
// meet, no device ioctl.
constexpr uint64_t RIGHTS_DRIVE = FS_READ_FILE | FS_WRITE_FILE | FS_TRUNCATE | FS_READ_DIR |
                                  FS_MAKE_REG | FS_MAKE_DIR | FS_REMOVE_FILE | FS_REMOVE_DIR |
                                  FS_REFER;
// A directory on the way from a root to a hidden file. Its rights hold for
// the hidden file too, so it may be listed and nothing more. Tried on Linux
// 6.18: with MAKE_REG here a rename over the hidden file is still refused
// (that also takes REMOVE_FILE), but link(2) within the directory succeeds
// and gives the hidden file a second name, which the next confinement would
// take for an ordinary entry; and open(O_CREAT) makes a file it then may not
// write. So MAKE_REG (and every other MAKE_*) is withheld.
constexpr uint64_t RIGHTS_ON_THE_WAY = FS_READ_DIR;
constexpr uint64_t RIGHTS_SYSTEM = FS_READ_FILE | FS_READ_DIR;
constexpr uint64_t RIGHTS_PROGRAM = FS_EXECUTE | FS_READ_FILE;
constexpr uint64_t RIGHTS_DEV_NULL = FS_READ_FILE | FS_WRITE_FILE | FS_TRUNCATE;

// The kernel's limits for scripts (fs/binfmt_script.c, include/linux/binfmts.h):
// the "#!" line is read from the first 256 bytes, and an interpreter may be a
// script in turn only a few levels deep.
constexpr std::size_t SCRIPT_HEAD_BYTES = 256;
constexpr int SCRIPT_MAX_DEPTH = 4;

// Before ABI 3 truncate(2) is not controlled at all, so a program given a
// path may shorten any file, the control file too; before ABI 2 no file
// moves to another directory, even within a drive.
uint64_t fs_rights_of_abi(int abi) {
    uint64_t rights = FS_ABI1;
    if (abi >= 2) rights |= FS_REFER;
    if (abi >= 3) rights |= FS_TRUNCATE;
    if (abi >= 5) rights |= FS_IOCTL_DEV;
    return rights;
}

struct Rules {
    int ruleset_fd = -1;
    uint64_t handled_fs = 0;
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    std::vector<Id> hidden; // the hidden files themselves, under any name
};

bool is_hidden(const Rules& rules, const struct stat& st) {
    for (const Rules::Id& id : rules.hidden)
        if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    return false;
}

// Adds a rule for the file or directory open at fd (preferably O_PATH). A
// rule that cannot be added only leaves its access denied, so a failure here
// is no reason to run unconfined or not at all.
void rule_at(Rules& rules, int fd, uint64_t access) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || is_hidden(rules, st)) return;
    access &= rules.handled_fs;
    if (!S_ISDIR(st.st_mode)) access &= FS_FILE_RIGHTS;
    if (access == 0) return;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = access;
    beneath.parent_fd = fd;
    syscall(__NR_landlock_add_rule, rules.ruleset_fd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
}

// A rule for a path the sysop or the system controls; links in it are
// followed (/lib is one on a merged /usr). A path that is not there is
// skipped.
void rule_path(Rules& rules, const std::string& path, uint64_t access) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    rule_at(rules, fd, access);
    ::close(fd);
}

// True when path lies strictly beneath dir (both resolved, absolute).
bool is_beneath(const std::string& path, const std::string& dir) {
    if (dir == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// The directory holding a resolved, absolute path other than "/".
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool read_at(int fd, uint64_t offset, void* out, std::size_t len) {
    if (offset > static_cast<uint64_t>(LLONG_MAX)) return false;
    return pread(fd, out, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

// Finds PT_INTERP among the program headers (the ELF format, "Program
// Header"); Ehdr and Phdr are the 32- or 64-bit layouts.
template <typename Ehdr, typename Phdr> std::string elf_interp(int fd) {
    Ehdr eh{};
    if (!read_at(fd, 0, &eh, sizeof eh) || eh.e_phentsize != sizeof(Phdr)) return {};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (!read_at(fd, eh.e_phoff + uint64_t{i} * sizeof(Phdr), &ph, sizeof ph)) return {};
        if (ph.p_type != PT_INTERP) continue;
        if (ph.p_filesz == 0 || ph.p_filesz > PATH_MAX) return {};
        std::string interp(ph.p_filesz, '\0');
        if (!read_at(fd, ph.p_offset, interp.data(), interp.size())) return {};
        interp.resize(strnlen(interp.c_str(), interp.size()));
        return interp;
    }
    return {};
}

// Gives the program and every interpreter the kernel opens to start it the
// right to be executed: an ELF program's interpreter (the dynamic loader),
// or a script's "#!" interpreter and, in turn, that one's.
void rule_program(Rules& rules, const std::string& program, int depth) {
    std::string real = dos_real_path(program);
    if (real.empty()) return;
    rule_path(rules, real, RIGHTS_PROGRAM);
    if (std::string loader = confine_elf_interpreter(real); !loader.empty()) {
        rule_path(rules, dos_real_path(loader), RIGHTS_PROGRAM);
    } else if (std::string interp = confine_script_interpreter(real);
               !interp.empty() && depth < SCRIPT_MAX_DEPTH) {
        rule_program(rules, interp, depth + 1);
    }
}

// The directories of /etc/ld.so.conf and the files it includes (a line
// "include PATTERN"; a relative pattern is taken from the including file's
// directory, as ldconfig does).
void loader_conf_dirs(const std::string& conf, std::vector<std::string>& dirs, int depth) {
    if (depth > 8) return; // an include that includes itself
    std::ifstream in(conf);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(std::min(line.find('#'), line.size()));
        std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos) continue;
        std::size_t end = line.find_last_not_of(" \t\r");
        line = line.substr(start, end - start + 1);
        if (line.compare(0, 8, "include ") == 0 || line.compare(0, 8, "include\t") == 0) {
            std::string pattern = line.substr(line.find_first_not_of(" \t", 8));
            if (pattern[0] != '/') pattern = conf.substr(0, conf.rfind('/') + 1) + pattern;
            glob_t found{};
            if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    loader_conf_dirs(found.gl_pathv[i], dirs, depth + 1);
            globfree(&found);
        } else if (line[0] == '/') {
            dirs.push_back(line);
        }
    }
}

// Where a program's libraries and shared data live, read-only; devices it may
// use. Nothing else of /etc, nothing of /proc, no terminal.
void rule_system(Rules& rules) {
    std::vector<std::string> paths = {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib"};
    loader_conf_dirs("/etc/ld.so.conf", paths, 0);
    // The loader reads ld.so.preload, where there is one, to start any
    // program; it has no secret for a caller.
    paths.insert(paths.end(),
                 {"/etc/ld.so.cache", "/etc/ld.so.preload", "/usr/share", "/etc/localtime",
                  "/usr/lib/locale", "/dev/zero", "/dev/urandom", "/dev/random"});
    for (const std::string& path : paths)
        rule_path(rules, path, RIGHTS_SYSTEM);
    rule_path(rules, "/dev/null", RIGHTS_DEV_NULL);
}

// The drive roots. A root with a hidden file beneath it is not given as a
// whole: each directory on the way down to the hidden file may only be
// listed, and every other entry of those directories gets the drive's rights
// of its own. Symbolic links among those entries get nothing (a rule would
// follow them out of the drive; access through them is checked where they
// lead anyway).
void rule_drives(Rules& rules, const std::vector<std::string>& roots,
                 const std::vector<std::string>& hidden) {
    std::vector<std::string> real_roots, real_hidden, on_the_way;
    for (const std::string& r : roots)
        if (std::string real = dos_real_path(r); !real.empty()) real_roots.push_back(real);
    for (const std::string& h : hidden) {
        std::string real = dos_real_path(h);
        struct stat st {};
        if (real.empty() || stat(real.c_str(), &st) != 0) continue;
        real_hidden.push_back(real);
        rules.hidden.push_back({st.st_dev, st.st_ino});
    }
    auto listed = [](const std::vector<std::string>& v, const std::string& p) {
        for (const std::string& s : v)
            if (s == p) return true;
        return false;
    };
    for (const std::string& root : real_roots)
        for (const std::string& h : real_hidden)
            if (is_beneath(h, root))
                for (std::string dir = parent_of(h);; dir = parent_of(dir)) {
                    if (!listed(on_the_way, dir)) on_the_way.push_back(dir);
                    if (dir == root) break;
                }

    for (const std::string& root : real_roots) {
        bool in_hidden = false;
        for (const std::string& h : real_hidden)
            in_hidden = in_hidden || root == h || is_beneath(root, h);
        if (!in_hidden && !listed(on_the_way, root)) rule_path(rules, root, RIGHTS_DRIVE);
    }
    for (const std::string& dir : on_the_way) {
        int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) continue;
        rule_at(rules, dir_fd, RIGHTS_ON_THE_WAY);
        DIR* d = fdopendir(dir_fd);
        if (!d) {
            ::close(dir_fd);
            continue;
        }
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir == "/" ? "/" + name : dir + "/" + name;
            if (listed(on_the_way, path) || listed(real_hidden, path)) continue;
            int fd = openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // Only files and directories; is_hidden in rule_at catches another
            // name of a hidden file.
            if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                rule_at(rules, fd, RIGHTS_DRIVE);
            ::close(fd);
        }
        closedir(d);
    }
}

bool prepare_landlock(ConfinePlan& plan, int abi, const std::string& program,
                      const std::vector<std::string>& roots, const std::vector<std::string>& hidden,
                      bool network) {
    // Every right the running ABI knows is handled, so it is denied unless a
    // rule gives it; what an older kernel lacks is left out (best effort, as
    // the Landlock documentation describes).
    RulesetAttr attr{};
    std::size_t attr_size = sizeof attr.handled_access_fs;
    attr.handled_access_fs = fs_rights_of_abi(abi);
    if (abi >= 4) {
        attr_size = offsetof(RulesetAttr, scoped);
        // Handled with no rule, TCP bind and connect are denied.
        if (!network)
            attr.handled_access_net =
                LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    }
    if (abi >= 6) {
        attr_size = sizeof attr;
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    }
    long fd = syscall(__NR_landlock_create_ruleset, &attr, attr_size, 0);
    if (fd < 0) return false;

    Rules rules;
    rules.ruleset_fd = static_cast<int>(fd);
    rules.handled_fs = attr.handled_access_fs;
    rule_drives(rules, roots, hidden);
    rule_program(rules, program, 0);
    rule_system(rules);
    plan.ruleset_fd = rules.ruleset_fd;
    return true;
}

// What the filter refuses with EPERM: the calls Docker's default profile
// lists as refused to a container (its "significant syscalls blocked"), but
// personality, which matters at an execve that never comes; with them
// adjtimex, the newer mount calls, and io_uring, whose reads, writes and
// sockets no filter sees. Calls the running architecture lacks are skipped.
constexpr const char* REFUSED_CALLS[] = {
    // keys, accounting, kernel modules, a new kernel, reboot
    "add_key", "keyctl", "request_key", "acct", "create_module", "delete_module", "finit_module",
    "init_module", "get_kernel_syms", "query_module", "kexec_file_load", "kexec_load", "reboot",
    // the clock
    "adjtimex", "clock_adjtime", "clock_settime", "settimeofday", "stime",
    // looking into other processes and the kernel
    "bpf", "kcmp", "lookup_dcookie", "perf_event_open", "process_vm_readv", "process_vm_writev",
    "ptrace",
    // memory placement and page faults
    "get_mempolicy", "mbind", "move_pages", "set_mempolicy", "userfaultfd",
    // I/O ports and the real-mode machine
    "ioperm", "iopl", "vm86", "vm86old",
    // mounts, namespaces, swap, quotas
    "mount", "umount", "umount2", "pivot_root", "fsopen", "fsconfig", "fsmount", "fspick",
    "move_mount", "open_tree", "mount_setattr", "setns", "unshare", "swapon", "swapoff", "quotactl",
    "quotactl_fd",
    // file handles and obsolete calls
    "open_by_handle_at", "nfsservctl", "sysfs", "_sysctl", "uselib", "ustat",
    // I/O in rings the filter does not see
    "io_uring_setup", "io_uring_enter", "io_uring_register",
    // another program, by a descriptor
    "execveat"};

// Calls whose arguments lie in memory where a filter cannot look (clone3's
// flags, openat2's mode): ENOSYS, so that the C library takes the older call
// with the same effect, as on a kernel that lacks them.
constexpr const char* UNSEEN_CALLS[] = {"clone3", "openat2"};

// The calls that give a file a mode: the argument holding it, and for open
// the one holding the flags that make it create a file (-1: it always does).
struct ModeCall {
    const char* name;
    unsigned mode_arg;
    int flags_arg;
    int number = -1; // for a libseccomp older than the call; the same on every architecture
};
constexpr ModeCall MODE_CALLS[] = {
    {"chmod", 1, -1},          {"fchmod", 1, -1}, {"fchmodat", 2, -1},
    {"fchmodat2", 2, -1, 452}, {"creat", 1, -1},  {"mknod", 1, -1},
    {"mknodat", 2, -1},        {"open", 2, 1},    {"openat", 3, 2},
};

// Namespaces a new process may not have (as Docker's profile refuses them).
constexpr uint64_t CLONE_NAMESPACES[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                         CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET};

int call_number(const char* name, int fallback = -1) {
    int nr = seccomp_syscall_resolve_name(name);
    return nr >= 0 ? nr : fallback; // a negative number: not on this architecture
}

bool refuse(scmp_filter_ctx ctx, int nr, int error) {
    return nr < 0 || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(error), nr, 0) == 0;
}

// A set-user-ID or set-group-ID bit in a new mode, whether a file is made
// with it or given it. A bit tested under a mask is tested in the low 32
// bits, which is all of the argument the kernel reads.
bool refuse_set_id(scmp_filter_ctx ctx, const ModeCall& call) {
    int nr = call_number(call.name, call.number);
    if (nr < 0) return true;
    constexpr uint64_t TMPFILE = O_TMPFILE & ~O_DIRECTORY;
    for (uint64_t bit : {uint64_t{S_ISUID}, uint64_t{S_ISGID}}) {
        scmp_arg_cmp mode = SCMP_CMP(call.mode_arg, SCMP_CMP_MASKED_EQ, bit, bit);
        if (call.flags_arg < 0) {
            if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 1, mode) != 0) return false;
            continue;
        }
        for (uint64_t creates : {uint64_t{O_CREAT}, TMPFILE}) {
            scmp_arg_cmp flags = SCMP_CMP(static_cast<unsigned>(call.flags_arg), SCMP_CMP_MASKED_EQ,
                                          creates, creates);
            if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 2, flags, mode) != 0) return false;
        }
    }
    return true;
}

// The door's own execve passes the key in the three argument registers that
// execve does not read; every other execve lacks it. A key is drawn for each
// run, and no program learns it: execve leaves nothing of the caller's memory
// or registers, the filter cannot be read back without CAP_SYS_ADMIN, and the
// door's memory is out of reach (Landlock and the filter refuse ptrace,
// process_vm_readv and /proc).
bool only_the_doors_execve(scmp_filter_ctx ctx, const uint64_t (&key)[3]) {
    for (unsigned i = 0; i < 3; ++i)
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execve), 1,
                             SCMP_CMP(3 + i, SCMP_CMP_NE, key[i], 0)) != 0)
            return false;
    return true;
}

// A new process (not a thread) waits until the door has counted it; a new
// namespace is refused.
bool fork_rules(scmp_filter_ctx ctx, bool count_forks) {
    uint64_t any_namespace = 0;
    for (uint64_t ns : CLONE_NAMESPACES) {
        any_namespace |= ns;
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, ns, ns)) != 0)
            return false;
    }
    if (!count_forks) return true;
    if (seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, any_namespace | CLONE_THREAD, 0)) != 0)
        return false;
    for (const char* name : {"fork", "vfork"}) // not on every architecture
        if (int nr = call_number(name);
            nr >= 0 && seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, nr, 0) != 0)
            return false;
    return true;
}

bool add_rules(scmp_filter_ctx ctx, const uint64_t (&key)[3], bool network, bool count_forks) {
    // A call of another ABI (i386 through int 0x80, x32) meets no rule of
    // the native one: the process is killed.
    if (seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) return false;
    for (const char* name : REFUSED_CALLS)
        if (!refuse(ctx, call_number(name), EPERM)) return false;
    for (const char* name : UNSEEN_CALLS)
        if (!refuse(ctx, call_number(name), ENOSYS)) return false;
    for (const ModeCall& call : MODE_CALLS)
        if (!refuse_set_id(ctx, call)) return false;
    if (!network &&
        (!refuse(ctx, SCMP_SYS(socket), EPERM) || !refuse(ctx, SCMP_SYS(socketpair), EPERM)))
        return false;
    return only_the_doors_execve(ctx, key) && fork_rules(ctx, count_forks);
}

static_assert(sizeof(sock_filter) == sizeof(uint64_t), "a plan keeps the filter as 64-bit words");

// The filter as the kernel takes it (struct sock_filter records), through
// a memory file: libseccomp writes it to a descriptor.
bool export_filter(scmp_filter_ctx ctx, std::vector<uint64_t>& out) {
    int fd = memfd_create("zandrel-filter", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool ok = seccomp_export_bpf(ctx, fd) == 0;
    off_t size = lseek(fd, 0, SEEK_CUR);
    ok = ok && size > 0 && size % sizeof(uint64_t) == 0;
    if (ok) {
        out.assign(static_cast<std::size_t>(size) / sizeof(uint64_t), 0);
        ok = pread(fd, out.data(), static_cast<std::size_t>(size), 0) == size;
    }
    ::close(fd);
    return ok;
}

bool prepare_filter(ConfinePlan& plan, bool network, bool count_forks) {
    if (getrandom(plan.exec_key, sizeof plan.exec_key, 0) != sizeof plan.exec_key) return false;
    // A kernel with USER_NOTIF and the TSYNC flags together (5.7) answers a
    // notification with "continue" (5.5). A door under a filter of its own
    // (a container's, a service manager's) may be under one with a listener
    // already, and the kernel gives a process tree only one.
    count_forks = count_forks && seccomp_api_get() >= 6 && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0;
    if (count_forks && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, plan.fork_socket) != 0)
        return false;
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    bool ok = ctx && add_rules(ctx, plan.exec_key, network, count_forks) &&
              export_filter(ctx, plan.filter);
    if (ctx) seccomp_release(ctx);
    return ok;
}

// No capability in any set, and none to come back: the bounding set
// emptied, and the secure bits locked so that uid 0 gains none at execve
// and none through a change of uid. The bounding set and the secure bits
// take CAP_SETPCAP, which a door run as root has; a door that is not has
// nothing in them a program could use under no_new_privs.
bool drop_privileges() {
    constexpr unsigned long SECURE_BITS = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED |
                                          SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
                                          SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                                          SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0) return false;
    const bool root = real == 0 || effective == 0 || saved == 0;
    bool locked = prctl(PR_SET_SECUREBITS, SECURE_BITS, 0, 0, 0) == 0;
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) locked = false;
    // EINVAL: a kernel without ambient capabilities (before 4.3).
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &head, none) != 0) return false;
    return locked || !root;
}

// The message one descriptor crosses a Unix socket in: a byte of data and
// room for one SCM_RIGHTS control message. Set up on the stack, so
// async-signal-safe; it points into itself, so it is never copied.
struct FdMessage {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

// Sends a descriptor over a Unix socket; async-signal-safe.
bool send_fd(int socket, int fd) {
    FdMessage m;
    msghdr& msg = m.msg;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &msg, MSG_NOSIGNAL) == 1;
}

// Loads the filter; when forks are counted, the listener it gives goes to
// the door and is closed here.
bool enter_filter(const ConfinePlan& plan) {
    sock_fprog prog{};
    prog.len = static_cast<unsigned short>(plan.filter.size());
    prog.filter = reinterpret_cast<sock_filter*>(const_cast<uint64_t*>(plan.filter.data()));
    const bool counting = plan.fork_socket[1] >= 0;
    long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                      counting ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &prog);
    if (fd < 0) return false;
    if (!counting) return true;
    bool sent = send_fd(plan.fork_socket[1], static_cast<int>(fd));
    ::close(static_cast<int>(fd));
    return sent;
}

} // namespace

int confine_abi() {
    long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

ConfineStatus confine_prepare(ConfinePlan& plan, const std::string& program,
                              const std::vector<std::string>& roots,
                              const std::vector<std::string>& hidden, bool network,
                              bool count_forks) {
    confine_release(plan);
    int abi = confine_abi();
    if (abi > 0 && !prepare_landlock(plan, abi, program, roots, hidden, network))
        return CONFINE_FAILED;
    if (confine_filter_available() && !prepare_filter(plan, network, count_forks)) {
        confine_release(plan);
        return CONFINE_FAILED;
    }
    return CONFINE_READY;
}

bool confine_enter(const ConfinePlan& plan) {
    // landlock_restrict_self and a seccomp filter require no_new_privs (or
    // CAP_SYS_ADMIN), and a confined program must not gain privileges
    // through a set-user-ID file.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (plan.ruleset_fd >= 0) {
        if (syscall(__NR_landlock_restrict_self, plan.ruleset_fd, 0) != 0) return false;
        ::close(plan.ruleset_fd);
    }
    // The filter last: it refuses nothing the steps before it make.
    return drop_privileges() && (plan.filter.empty() || enter_filter(plan));
}

void confine_exec(const ConfinePlan& plan, const char* path, char* const argv[],
                  char* const envp[]) {
    syscall(SYS_execve, path, argv, envp, plan.exec_key[0], plan.exec_key[1], plan.exec_key[2]);
}

void confine_release(ConfinePlan& plan) {
    if (plan.ruleset_fd >= 0) ::close(plan.ruleset_fd);
    for (int& fd : plan.fork_socket)
        if (fd >= 0) ::close(fd);
    // The key is in the filter too; neither outlives the start.
    explicit_bzero(plan.exec_key, sizeof plan.exec_key);
    if (!plan.filter.empty())
        explicit_bzero(plan.filter.data(), plan.filter.size() * sizeof(uint64_t));
    plan = ConfinePlan{};
}

bool confine_filter_available() {
    // The seccomp manual's test: filter mode is there when a null program
    // is refused as a bad address rather than as an unknown mode.
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr, 0, 0) == -1 && errno == EFAULT;
}

int confine_fork_listener(int socket) {
    FdMessage m;
    msghdr& msg = m.msg;
    if (recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

bool confine_fork_next(int listener, ConfineFork& fork) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
    seccomp_notif* req = nullptr;
    seccomp_notif_resp* resp = nullptr;
    if (seccomp_notify_alloc(&req, &resp) != 0) return false;
    // ENOENT: the process that asked was killed meanwhile.
    bool got = seccomp_notify_receive(listener, req) == 0;
    if (got) fork = ConfineFork{req->id, static_cast<pid_t>(req->pid)};
    seccomp_notify_free(req, resp);
    return got;
}

void confine_fork_answer(int listener, const ConfineFork& fork, bool allowed) {
    seccomp_notif* req = nullptr;
    seccomp_notif_resp* resp = nullptr;
    if (seccomp_notify_alloc(&req, &resp) != 0) return;
    resp->id = fork.id;
    resp->val = 0;
    // Refused as the kernel refuses a fork past RLIMIT_NPROC.
    resp->error = allowed ? 0 : -EAGAIN;
    resp->flags = allowed ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    seccomp_notify_respond(listener, resp); // ENOENT: it was killed meanwhile
    seccomp_notify_free(req, resp);
}

std::string confine_elf_interpreter(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    unsigned char ident[EI_NIDENT] = {};
    std::string interp;
    constexpr unsigned char native =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    // A foreign byte order runs only through an emulator that binfmt_misc
    // starts; it gets no right to be executed, so neither does its loader.
    if (read_at(fd, 0, ident, sizeof ident) && memcmp(ident, ELFMAG, SELFMAG) == 0 &&
        ident[EI_DATA] == native) {
        if (ident[EI_CLASS] == ELFCLASS64) interp = elf_interp<Elf64_Ehdr, Elf64_Phdr>(fd);
        if (ident[EI_CLASS] == ELFCLASS32) interp = elf_interp<Elf32_Ehdr, Elf32_Phdr>(fd);
    }
    ::close(fd);
    return interp;
}

std::string confine_script_interpreter(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char head[SCRIPT_HEAD_BYTES];
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 2 || head[0] != '#' || head[1] != '!') return {};
    // As binfmt_script reads it: blanks after "#!", then the interpreter up
    // to a blank, the line's end or a NUL. A name that runs to the end of the
    // bytes read may be cut short, and the kernel refuses it.
    std::string_view line(head + 2, static_cast<std::size_t>(got) - 2);
    line = line.substr(0, line.find('\n'));
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    std::size_t end = line.find_first_of(std::string_view(" \t\0", 3), start);
    if (end == std::string_view::npos) {
        if (line.size() + 2 == static_cast<std::size_t>(got) && got == sizeof head) return {};
        end = line.size();
    }
    return std::string(line.substr(start, end - start));
}
