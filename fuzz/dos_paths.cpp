// Outside input of the DOS view: any bytes as a pattern and a path, as a
// caller types them to DIR, WHEREIS, CD and TYPE. Nothing found, resolved
// or named may lie outside the drive, and nothing given out may carry a
// byte that would reach a terminal raw.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/private/dos.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

std::string top, root;

void remove_top() {
    std::error_code ec;
    fs::remove_all(top, ec);
}

// A drive with long names, a name with an escape sequence, links in and
// out and a loop, the control file, and a directory beside it outside.
void make_tree() {
    char tmpl[] = "/tmp/zandrel-fuzz-dos-XXXXXX";
    top = mkdtemp(tmpl);
    std::atexit(remove_top);
    fs::path c = fs::path(top) / "c", out = fs::path(top) / "outside";
    fs::create_directories(c / "Sub" / "long directory name");
    fs::create_directories(out);
    std::ofstream(c / "ZANDREL.CTL") << "PASSWORD x\r\n";
    std::ofstream(c / "my-long-file.tar.gz") << "x";
    std::ofstream(c / "Readme.txt") << "x";
    std::ofstream(c / "README.TXT") << "x";
    std::ofstream(c / "e\x1b[2Jx.txt") << "x";
    std::ofstream(c / "Sub" / "a.txt") << "x";
    std::ofstream(out / "secret.txt") << "x";
    fs::create_directory_symlink(out, c / "out");
    fs::create_directory_symlink("..", c / "Sub" / "up");
    fs::create_symlink(out / "secret.txt", c / "leak.txt");
    char buf[PATH_MAX];
    root = realpath(c.c_str(), buf);
    fs::current_path(c);
}

bool under_root(const std::string& host) {
    char buf[PATH_MAX];
    if (!realpath(host.c_str(), buf)) return true; // a new name: its directory was checked
    std::string real = buf;
    return real == root || real.compare(0, root.size() + 1, root + "/") == 0;
}

bool shown_safe(const std::string& text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        make_tree();
        return true;
    }();
    (void)ready;
    fs::current_path(root);
    dos_reset();
    dos_start_here();
    dos_hide_file(root + "/ZANDREL.CTL");

    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t cut = bytes.find('\n');
    std::string pattern = bytes.substr(0, cut);
    std::string path = cut == std::string::npos ? bytes : bytes.substr(cut + 1);

    const std::string full = dos_full_path(pattern);
    for (const std::string* p : {static_cast<const std::string*>(&pattern), &full}) {
        DosSearch search;
        DosFindEntry e;
        int n = 0;
        int first = dos_find_first(*p, 0xff, search, e);
        // WHEREIS shows the full path's directory before each name it finds.
        if (first == DOS_OK && p == &full && !shown_safe(full.substr(0, full.rfind('\\'))))
            __builtin_trap();
        for (int err = first; err == DOS_OK && n < 1000; err = dos_find_next(search, e), ++n) {
            if (e.name.empty() || e.name.size() > 12 || !shown_safe(e.name)) __builtin_trap();
            if (e.name == "ZANDREL.CTL" || e.name == "SECRET.TXT") __builtin_trap();
        }
    }
    std::string host;
    for (bool existing : {true, false})
        if (dos_resolve(path, host, existing) == DOS_OK && !under_root(host)) __builtin_trap();
    int err = DOS_OK;
    int fd = dos_open_read(path, err);
    if (fd >= 0) ::close(fd);
    if (dos_chdir(path) == DOS_OK) {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf) || !under_root(buf)) __builtin_trap();
        if (!shown_safe(dos_current_dir(dos_current_drive()))) __builtin_trap();
    }
    return 0;
}
