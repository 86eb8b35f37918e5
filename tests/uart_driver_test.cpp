// The door's own UART driver on the virtual 16450 and 8259: its rings and
// status bits, the line set-up, hooking and unhooking the IRQ line, its
// waits on a real socket line, and the port layer over it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

#include "comm/comm.h"
#include "harness/far_end.h"
#include "harness/platform_reset.h"
#include "platform/platform.h"
#include "platform/private/process.h"

#if defined(__has_feature)
#define UNDER_A_SANITIZER (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define UNDER_A_SANITIZER 0
#endif

namespace {

constexpr uint16_t COM1 = 0x3F8, COM3 = 0x3E8;

void other_handler() {
    io_out(0x20, 0x20);
}

class UartDriverTest : public ::testing::Test {
  protected:
    // The caller's end of COM1's line; it closes after the machine has let
    // go of the line.
    std::unique_ptr<FarEnd> far_end;
    void SetUp() override {
        // As the door at its start: a write to a caller who has hung up
        // fails and is carrier loss; it does not end the process.
        signal(SIGPIPE, SIG_IGN);
        reset();
    }
    void TearDown() override {
        reset();
        far_end.reset();
    }
    FarEnd& caller() {
        far_end = std::make_unique<FarEnd>(FarKind::Socket, 1);
        return *far_end;
    }
    void reset() {
        uart_close_all();
        uart_driver_init();
        port_reset();
        platform_reset_for_tests();
    }
    // Waits until the port's status has the bits, up to 5 s, halting
    // between looks as the driver's own waits do (a main line that waits
    // lets the line's bytes come).
    static bool status_gets(uint8_t com, uint8_t bits) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            cpu_cli();
            if ((uart_driver.port[com - 1].status & bits) == bits) {
                cpu_sti();
                return true;
            }
            cpu_halt();
        }
        return false;
    }
    // What the caller sent that reached the driver's ring, up to n bytes
    // or 5 s.
    static std::string heard(uint8_t com, std::size_t n) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            cpu_cli();
            if (uart_driver.port[com - 1].status & UART_RX_EMPTY) {
                cpu_halt();
                continue;
            }
            cpu_sti();
            got += static_cast<char>(uart_read(com));
        }
        return got;
    }
};

TEST_F(UartDriverTest, DivisorAndLineControl) {
    struct Case {
        uint32_t bps;
        uint16_t divisor;
    } speeds[] = {{0, 2304},   {49, 2304},   {50, 2304}, {300, 384},    {1200, 96},
                  {2400, 48},  {9600, 12},   {19200, 6}, {38400, 3},    {57600, 2},
                  {115200, 1}, {230400, 1}};
    ASSERT_TRUE(uart_open(1, 2048, 256));
    for (const Case& c : speeds) {
        SCOPED_TRACE(c.bps);
        EXPECT_EQ(uart_divisor(c.bps), c.divisor);
        uart_set_line(1, c.bps, 8, 'N', 1);
        io_out(COM1 + 3, 0x83);
        uint16_t latched = static_cast<uint16_t>(io_in(COM1) | io_in(COM1 + 1) << 8);
        io_out(COM1 + 3, 0x03);
        EXPECT_EQ(latched, c.divisor);
    }
    struct Format {
        uint8_t data;
        char parity;
        uint8_t stop;
        uint8_t lcr;
    } formats[] = {{8, 'N', 1, 0x03}, {7, 'E', 1, 0x1A}, {8, 'e', 1, 0x1B}, {9, 'N', 1, 0x03},
                   {5, 'O', 2, 0x0C}, {8, 'N', 3, 0x03}, {6, 'm', 1, 0x29}, {8, 'S', 2, 0x3F},
                   {8, 'x', 1, 0x03}};
    for (const Format& f : formats) {
        uart_set_line(1, 9600, f.data, f.parity, f.stop);
        EXPECT_EQ(io_in(COM1 + 3), f.lcr) << int(f.data) << f.parity << int(f.stop);
    }
    EXPECT_EQ(io_in(COM1 + 4), 0x0B);
    // The port layer hands 115200 over whole: divisor 1, not 49664's 2.
    port_use_internal();
    ASSERT_TRUE(port_open(1));
    port_set_baud(115200);
    io_out(COM1 + 3, 0x83);
    EXPECT_EQ(io_in(COM1), 1);
    EXPECT_EQ(io_in(COM1 + 1), 0);
}

TEST_F(UartDriverTest, OpenAndCloseHookAndRestoreTheLineAsFound) {
    // What an earlier program left: IER values, and a handler of its own on
    // IRQ 3 with the line unmasked; IRQ 4 masked with no handler.
    io_out(COM1 + 1, 0x05);
    io_out(COM3 + 1, 0x0A);
    dos_set_vector(0x0B, other_handler);
    io_out(0x21, 0xF7);
    EXPECT_FALSE(uart_open(0, 2048, 256));
    EXPECT_FALSE(uart_open(5, 2048, 256));
    ASSERT_TRUE(uart_open(1, 2048, 256));
    EXPECT_FALSE(uart_open(1, 2048, 256)) << "already open";
    ASSERT_TRUE(uart_open(3, 2048, 256));
    EXPECT_EQ(io_in(COM1 + 1), 0x0D);
    EXPECT_EQ(dos_get_vector(0x0C), uart_interrupt_handler);
    EXPECT_EQ(io_in(0x21) & 0x10, 0);
    uart_set_line(1, 2400, 8, 'N', 1);
    uart_close(1);
    EXPECT_EQ(io_in(COM1 + 1), 0x05) << "COM1's own IER, not COM3's";
    EXPECT_EQ(dos_get_vector(0x0C), uart_interrupt_handler) << "COM3 still uses IRQ 4";
    EXPECT_EQ(io_in(0x21) & 0x10, 0);
    EXPECT_EQ(io_in(COM1 + 4), 0x0B) << "DTR and RTS stay on";
    uart_close(3);
    EXPECT_EQ(io_in(COM3 + 1), 0x0A);
    EXPECT_EQ(dos_get_vector(0x0C), nullptr);
    EXPECT_EQ(io_in(0x21) & 0x10, 0x10) << "masked as it was found";
    // COM2 on the other program's line: it gets its line back unmasked.
    ASSERT_TRUE(uart_open(2, 2048, 256));
    EXPECT_EQ(dos_get_vector(0x0B), uart_interrupt_handler);
    uart_close(2);
    EXPECT_EQ(dos_get_vector(0x0B), other_handler);
    EXPECT_EQ(io_in(0x21) & 0x08, 0) << "the other handler keeps its interrupts";
}

// The rings are taken before anything is hooked: a heap that cannot give
// them leaves the UART's IER, the vector and the mask as they were. Shown
// in a child whose address space is capped and whose heap is used up.
TEST_F(UartDriverTest, RingsTheHeapCannotGiveLeaveTheLineAsFound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || UNDER_A_SANITIZER
    GTEST_SKIP() << "a sanitizer's allocator reserves the address space it needs up front";
#endif
    io_out(COM1 + 1, 0x05);
    EXPECT_EXIT(
        {
            long pages = 0;
            if (FILE* f = fopen("/proc/self/statm", "r")) {
                if (fscanf(f, "%ld", &pages) != 1) pages = 0;
                fclose(f);
            }
            rlimit cap{};
            getrlimit(RLIMIT_AS, &cap);
            cap.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (1u << 20);
            if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
            // Every block the heap still has of 4 KiB and more, so that
            // neither ring can be had.
            static void* volatile held[1 << 16]; // kept, so the heap stays used up
            std::size_t n = 0;
            for (std::size_t size = 65536; size >= 4096; size /= 2)
                for (void* p; n < std::size(held) && (p = malloc(size)) != nullptr;)
                    held[n++] = p;
            bool opened = uart_open(1, 65535, 65535);
            bool as_found = io_in(COM1 + 1) == 0x05 && dos_get_vector(0x0C) == nullptr &&
                            (io_in(0x21) & 0x10) == 0x10;
            _exit(opened ? 3 : as_found ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// An earlier program (or the sysop's, during a drop to DOS) left the
// divisor latch on: base + 1 is then the divisor's high byte, not IER. The
// open turns it off first, so IER gets 0Dh and the door hears the caller;
// the divisor stays as it was, and the close gives back the IER found.
TEST_F(UartDriverTest, AnOpenWithTheDivisorLatchLeftOnHearsTheCaller) {
    struct Case {
        const char* name;
        bool reopen; // opened, set up and closed once before, as around a drop to DOS
    } cases[] = {{"first open", false}, {"reopen without a line set-up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        FarEnd& far = caller();
        if (c.reopen) {
            ASSERT_TRUE(uart_open(1, 2048, 256));
            uart_set_line(1, 19200, 8, 'N', 1);
            uart_close(1);
        }
        // The other program's last steps: its interrupts off, 300 bps, the
        // latch left on.
        io_out(COM1 + 1, 0x00);
        io_out(COM1 + 3, 0x83);
        io_out(COM1, 0x80);
        io_out(COM1 + 1, 0x01);
        ASSERT_TRUE(uart_open(1, 2048, 256));
        EXPECT_EQ(io_in(COM1 + 3), 0x03) << "the divisor latch is off, the format kept";
        EXPECT_EQ(io_in(COM1 + 1), 0x0D);
        if (!c.reopen) uart_set_line(1, 19200, 8, 'N', 1);
        ASSERT_TRUE(far.write("hello"));
        EXPECT_EQ(heard(1, 5), "hello");
        io_out(COM1 + 3, 0x83);
        uint16_t divisor = static_cast<uint16_t>(io_in(COM1) | io_in(COM1 + 1) << 8);
        io_out(COM1 + 3, 0x03);
        EXPECT_EQ(divisor, c.reopen ? 0x180 : 6) << "the open wrote nothing into the divisor";
        uart_close(1);
        EXPECT_EQ(io_in(COM1 + 1), 0x00) << "the IER found, given back";
    }
}

// A purge reads IIR, which clears a transmitter-empty interrupt still
// pending (here: raised while OUT2 kept it from the controller). The purge
// raises it again, so the next write goes out without waiting for a
// received byte's interrupt to start the transmitter.
TEST_F(UartDriverTest, WritesGoOutAfterAPurgeThatReadAPendingTransmitterInterrupt) {
    FarEnd& far = caller();
    ASSERT_TRUE(uart_open(1, 2048, 256));
    uart_set_line(1, 19200, 8, 'N', 1);
    io_out(COM1 + 4, 0x03); // OUT2 off: the interrupt stays pending in the UART
    const uint8_t queued[] = {'a', 'b', 'c'};
    uart_write_block(1, queued, sizeof queued);
    uart_purge(1, 'O');
    io_out(COM1 + 4, 0x0B);
    uart_write(1, 'Z');
    EXPECT_EQ(far.read(1, 2000), "Z");
    uart_wait_drained(1);
    EXPECT_EQ(io_in(COM1 + 1) & 0x02, 0) << "the transmitter interrupt is off when drained";
}

// What a driver holds for a line nobody reads, beyond what the far end
// could read already: the FOSSIL stand-in's queue, and for the UART its
// ring, its holding register and what its line side keeps.
std::size_t held_for_a_deaf_line(FarEnd& far, bool internal) {
    std::size_t accepted = 0;
    if (internal) {
        // Bytes while the ring has room; full and no progress for a while:
        // the line took all it will.
        auto quiet_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(500)) {
            cpu_cli();
            if (uart_driver.port[0].status & UART_TX_FULL) {
                cpu_halt_sending();
                continue;
            }
            cpu_sti();
            uart_write(1, 'x');
            ++accepted;
            quiet_since = std::chrono::steady_clock::now();
        }
    } else {
        static const std::string chunk(1000, 'x');
        for (int refused = 0; refused < 50;) {
            Int14Regs r;
            r.ax = 0x1900;
            r.cx = static_cast<uint16_t>(chunk.size());
            r.es_di = reinterpret_cast<const uint8_t*>(chunk.data());
            int14_interrupt(r);
            accepted += r.ax;
            refused = r.ax == 0 ? refused + 1 : 0;
        }
    }
    int in_line = 0;
    if (ioctl(far.fd, FIONREAD, &in_line) != 0) return SIZE_MAX;
    return accepted - static_cast<std::size_t>(in_line);
}

// A caller who reads nothing: the UART's line side holds no more than the
// FOSSIL's queue would on the same line, a tenth of a second at a serial
// device's speed, one block on a socket.
TEST_F(UartDriverTest, ALineNobodyReadsHoldsNoMoreThanTheFossilQueue) {
    struct Case {
        const char* name;
        FarKind kind;
        const char* speed;
        // Beyond the ring and the holding register (257 bytes): a pty
        // packs what was written in other pieces, more or less so from run
        // to run.
        std::size_t slack;
    } cases[] = {{"socket", FarKind::Socket, "", 257},
                 {"serial device at 19200", FarKind::Pty, " 19200", 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t held[2] = {};
        for (bool internal : {false, true}) {
            reset();
            far_end = std::make_unique<FarEnd>(c.kind, 1);
            platform_settings.com_line[0] += c.speed;
            if (internal)
                port_use_internal();
            else
                port_use_fossil();
            ASSERT_TRUE(port_open(1));
            port_set_baud(19200);
            far_end->door_opened();
            held[internal] = held_for_a_deaf_line(*far_end, internal);
            far_end->hang_up(); // the machine lets go of the line at once
        }
        EXPECT_LE(held[true], held[false] + c.slack)
            << "INTERNAL " << held[true] << " bytes held, FOSSIL " << held[false];
        EXPECT_GT(held[true], 257u) << "the line side holds some";
    }
}

TEST_F(UartDriverTest, ReceiveRingFillsWholeThenOverruns) {
    FarEnd& far = caller();
    ASSERT_TRUE(uart_open(1, 2048, 256));
    EXPECT_EQ(uart_status(1), UART_RX_EMPTY | UART_TX_EMPTY);
    EXPECT_EQ(uart_read(1), 0) << "an empty ring answers 0 at once";
    uart_set_line(1, 19200, 8, 'N', 1);
    std::string sent;
    for (int i = 0; i < 2049; ++i)
        sent += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(far.write(sent));
    ASSERT_TRUE(status_gets(1, UART_RX_FULL | UART_RX_OVERRUN)) << int(uart_status(1));
    EXPECT_EQ(uart_read(1), 'A');
    EXPECT_EQ(uart_status(1) & (UART_RX_FULL | UART_RX_OVERRUN | UART_RX_EMPTY), 0)
        << "a read makes room and ends the overrun";
    std::string got = "A";
    while (!(uart_status(1) & UART_RX_EMPTY))
        got += static_cast<char>(uart_read(1));
    EXPECT_EQ(got, sent.substr(0, 2048)) << "the 2049th byte is the one lost";
    uart_purge(1, 'i');
    EXPECT_EQ(uart_status(1) & 0x13, UART_RX_EMPTY);
}

TEST_F(UartDriverTest, The257thWriteWaitsForTheHandler) {
    FarEnd& far = caller();
    ASSERT_TRUE(uart_open(1, 2048, 256));
    io_out(COM1 + 4, 0x03); // DTR and RTS: the line is there, OUT2 off: no interrupts
    for (int i = 0; i < 256; ++i)
        uart_write(1, static_cast<uint8_t>(i));
    EXPECT_EQ(uart_status(1) & (UART_TX_FULL | UART_TX_EMPTY), UART_TX_FULL);
    std::atomic<bool> out2{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out2 = true;
        io_out(COM1 + 4, 0x0B);
    });
    uart_write(1, 0xAA);
    EXPECT_TRUE(out2.load()) << "the 257th write returned before anything was sent";
    later.join();
    std::string got = far.read(257);
    ASSERT_EQ(got.size(), 257u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(static_cast<uint8_t>(got[i]), i);
    EXPECT_EQ(static_cast<uint8_t>(got[256]), 0xAA);
    uart_wait_drained(1);
    EXPECT_EQ(uart_status(1) & UART_TX_EMPTY, UART_TX_EMPTY);
    EXPECT_EQ(io_in(COM1 + 1) & 0x02, 0) << "the transmitter interrupt is off when drained";
}

TEST_F(UartDriverTest, WaitsEndWhenTheCallerHangsUp) {
    FarEnd& far = caller();
    ASSERT_TRUE(uart_open(1, 2048, 256));
    io_out(COM1 + 4, 0x03);
    for (int i = 0; i < 256; ++i)
        uart_write(1, 'x');
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        far.hang_up();
    });
    auto t0 = std::chrono::steady_clock::now();
    uart_write(1, 'y');
    uart_wait_drained(1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    later.join();
    EXPECT_FALSE(uart_carrier(1));
}

TEST_F(UartDriverTest, AFifoLeftOnIsServedAndReopeningWorks) {
    FarEnd& far = caller();
    io_out(COM1 + 2, 0xC1); // a 16550 with its FIFO on, trigger level 14
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(uart_open(1, 2048, 256));
        if (round == 0) uart_set_line(1, 38400, 8, 'N', 1);
        ASSERT_TRUE(far.write("hello"));
        std::string got;
        for (int i = 0; i < 5000 && got.size() < 5; ++i) {
            if (uart_status(1) & UART_RX_EMPTY)
                poll(nullptr, 0, 1);
            else
                got += static_cast<char>(uart_read(1));
        }
        EXPECT_EQ(got, "hello");
        const char reply[] = "back";
        uart_write_block(1, reinterpret_cast<const uint8_t*>(reply), 4);
        EXPECT_EQ(far.read(4), "back");
        uart_close(1);
    }
}

} // namespace

namespace {

// With INTERNAL the shell still makes its FOSSIL calls: the stand-in finds
// the line held by the UART and neither opens it again nor takes its
// bytes; the watchdog watches the UART's carrier.
TEST_F(UartDriverTest, TheFossilStandInLeavesTheUartsLineAlone) {
    FarEnd& far = caller();
    port_use_internal();
    ASSERT_TRUE(port_open(1));
    port_set_baud(19200);
    ASSERT_NE(line_holder(1), nullptr);
    EXPECT_FALSE(fossil_init()) << "no FOSSIL answers on the UART's line";
    ASSERT_TRUE(far.write("k"));
    for (int i = 0; i < 5000 && !port_char_ready(); ++i)
        poll(nullptr, 0, 1);
    EXPECT_EQ(port_receive(), 'k') << "the caller's byte went to the UART";
    fossil_watchdog(true);
    const WaitWatch& watch = wait_watch();
    ASSERT_NE(watch.line_alive, nullptr);
    EXPECT_TRUE(watch.line_alive());
    far.hang_up();
    bool alive = true;
    for (int i = 0; i < 5000 && alive; ++i) {
        pollfd p{watch.fd, POLLIN, 0};
        poll(&p, 1, 1);
        alive = watch.line_alive();
    }
    EXPECT_FALSE(alive) << "the watchdog sees the hang-up in the UART's MSR";
    fossil_watchdog(false);
    EXPECT_EQ(wait_watch().line_alive, nullptr);
    port_close();
}

// The port layer with INTERNAL, both directions at once: the far end sends
// a megabyte while it reads the megabyte the door sends, on a socket and
// on a pty.
class UartMegabyte : public UartDriverTest, public ::testing::WithParamInterface<FarKind> {};

TEST_P(UartMegabyte, EachWayAtOnceArrivesIntact) {
    constexpr std::size_t SIZE = 1 << 20;
    far_end = std::make_unique<FarEnd>(GetParam(), 1);
    FarEnd& far = *far_end;
    port_use_internal();
    ASSERT_TRUE(port_open(1));
    port_set_baud(115200);
    far.door_opened();
    auto pattern = [](std::size_t i, unsigned seed) {
        return static_cast<char>((i * seed + (i >> 9)) & 0xFF);
    };
    std::string from_door, to_send;
    for (std::size_t i = 0; i < SIZE; ++i)
        to_send += pattern(i, 7);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = far.write(to_send); });
    std::thread reader([&] { from_door = far.read(SIZE, 60000); });
    std::string to_door;
    to_door.reserve(SIZE);
    std::size_t sent = 0;
    int overruns = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((sent < SIZE || to_door.size() < SIZE) && std::chrono::steady_clock::now() < deadline) {
        bool moved = false;
        if (uart_status(1) & UART_RX_OVERRUN) ++overruns;
        while (port_char_ready()) {
            to_door += static_cast<char>(port_receive());
            moved = true;
        }
        // Only what the ring has room for, so the receive side is never
        // left waiting behind a full transmit ring.
        for (int n = 0; n < 256 && sent < SIZE && !(uart_status(1) & UART_TX_FULL); ++n) {
            port_send(static_cast<uint8_t>(pattern(sent++, 13)));
            moved = true;
        }
        if (!moved) {
            // The look and the halt in one cli section, as the driver's own
            // waits: uart_status would give the flag back in between, and a
            // byte served there would not end the halt.
            cpu_cli();
            if (uart_driver.port[0].status & UART_RX_EMPTY)
                cpu_halt();
            else
                cpu_sti();
        }
    }
    port_flush();
    writer.join();
    reader.join();
    EXPECT_TRUE(written.load());
    ASSERT_EQ(to_door.size(), SIZE);
    ASSERT_EQ(from_door.size(), SIZE);
    for (std::size_t i = 0; i < SIZE; ++i) {
        ASSERT_EQ(to_door[i], pattern(i, 7)) << "byte " << i << " from the caller";
        ASSERT_EQ(from_door[i], pattern(i, 13)) << "byte " << i << " to the caller";
    }
    EXPECT_EQ(overruns, 0);
    port_close();
}

INSTANTIATE_TEST_SUITE_P(Lines, UartMegabyte, ::testing::Values(FarKind::Socket, FarKind::Pty),
                         [](const auto& p) { return far_kind_name(p.param); });

} // namespace
