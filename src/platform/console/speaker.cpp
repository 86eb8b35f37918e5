// The PC speaker, stood in for by what Linux offers: the pcspkr input device,
// which takes EV_SND / SND_TONE events in hertz, or a virtual console's
// KIOCSOUND ioctl, which takes the 8253 timer divisor as the PC's port 42h
// did. Without either the speaker is silent; the waits are kept all the same
// so a tune takes as long as it would on the PC.
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

enum class Device { unknown, none, input_event, console };

struct SpeakerDevice {
    Device kind = Device::unknown;
    int fd = -1;
    bool sounding = false;
};
SpeakerDevice device;

// The 8253's input clock; KIOCSOUND takes clock / hz as the PC's timer did.
constexpr unsigned PIT_HZ = 1193180;

bool has_tone_bit(int fd) {
    unsigned long bits = 0;
    if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), &bits) < 0) return false;
    return (bits >> SND_TONE) & 1u;
}

int open_tone_event(const char* pattern) {
    glob_t g{};
    int fd = -1;
    if (glob(pattern, 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc && fd < 0; ++i) {
            fd = open(g.gl_pathv[i], O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && !has_tone_bit(fd)) {
                close(fd);
                fd = -1;
            }
        }
    }
    globfree(&g);
    return fd;
}

// KIOCSOUND answers only on a virtual console; on a pty it fails, and so
// tells that this place has no console speaker.
int open_console() {
    for (const char* path : {"/dev/tty", "/dev/tty0", "/dev/console"}) {
        int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (ioctl(fd, KIOCSOUND, 0) == 0) return fd;
        close(fd);
    }
    return -1;
}

void write_tone(unsigned hz) {
    if (device.kind == Device::input_event) {
        input_event ev{};
        ev.type = EV_SND;
        ev.code = SND_TONE;
        ev.value = static_cast<int>(hz);
        ssize_t n = write(device.fd, &ev, sizeof ev);
        (void)n;
    } else if (device.kind == Device::console) {
        ioctl(device.fd, KIOCSOUND, hz == 0 ? 0 : PIT_HZ / hz);
    }
}

void find_device() {
    int fd = open_tone_event("/dev/input/by-path/*-event-spkr");
    if (fd < 0) fd = open_tone_event("/dev/input/event*");
    if (fd >= 0) {
        device.kind = Device::input_event;
    } else if ((fd = open_console()) >= 0) {
        device.kind = Device::console;
    } else {
        device.kind = Device::none;
        return;
    }
    device.fd = fd;
}

void real_tone(unsigned hz) {
    // The PC's timer divisor is 16 bits, so 18 Hz and below cannot be set.
    if (hz <= 18) return;
    if (device.kind == Device::unknown) find_device();
    if (device.kind == Device::none) return;
    write_tone(hz);
    device.sounding = true;
}

void real_off() {
    if (!device.sounding) return;
    write_tone(0);
    device.sounding = false;
}

} // namespace

// A tone left sounding when the door ends would go on after it, as the PC's
// speaker does until someone turns it off.
void speaker_at_exit() {
    if (device.sounding) write_tone(0);
    device.sounding = false;
}

SpeakerOps speaker_ops = {real_tone, real_off, wait_delay_ms};

void speaker_ops_reset() {
    speaker_ops = SpeakerOps{real_tone, real_off, wait_delay_ms};
}

void speaker_tone(unsigned hz) {
    speaker_ops.tone(hz);
}
void speaker_off() {
    speaker_ops.off();
}
void speaker_delay_ms(unsigned ms) {
    speaker_ops.delay_ms(ms);
}
