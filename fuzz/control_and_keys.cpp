// Outside input of the shell's start: the sysop's terminal bytes into keys,
// and a control file of any bytes through the shell's reader.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/private/console.h"
#include "platform/platform.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    con_keys_reset();
    con_feed_input(bytes.substr(0, size / 2));
    con_feed_input(bytes.substr(size / 2));
    con_key_timeout();
    while (con_key_pressed()) {
        uint8_t k = con_read_key();
        // An extended key always brings its scan code along.
        if (k == 0 && !con_key_pressed()) __builtin_trap();
        if (k == 0) con_read_key();
    }

    static std::string path = "/tmp/zandrel-fuzz-ctl-" + std::to_string(getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    platform_settings.control_path = path;
    for (const char* key : {"PASSWORD", "COMMAND"}) {
        if (!shell_read_key(key)) __builtin_trap();
        if (control_values.value_count > CONTROL_SLOTS) __builtin_trap();
        for (const std::string& v : control_values.values)
            if (v.size() > CONTROL_VALUE_WIDTH) __builtin_trap();
    }
    return 0;
}
