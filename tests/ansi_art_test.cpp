// The local ANSI interpreter over real BBS art and over random bytes: the
// screens it leaves must stay exactly the ones it left when these digests
// were taken (cells, cursor, attribute, bells, the interpreter's and the
// music's state), whatever way the bytes arrive; and a text written whole
// must leave what the same text written one byte per call leaves, since a
// sequence may arrive split anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ansi/ansi.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

void no_tone(unsigned) {}
void no_off() {}
void no_delay(unsigned) {}

struct Window {
    int left, top, right, bottom;
};

// How a text arrives: the window it is drawn in and the size of the pieces
// (0: the whole text in one call).
struct Arrival {
    Window window;
    std::size_t piece;
};

// The whole screen at once; the door's window above the status line in
// pieces that split most sequences; a small window in the console's pieces.
constexpr Arrival arrivals[] = {
    {{1, 1, 80, 25}, 0},
    {{1, 1, 80, 24}, 7},
    {{11, 3, 30, 10}, 255},
};

// The bell count runs on over resets; what a text rang is the difference.
unsigned bells_before = 0;

void start(const Window& w) {
    platform_reset_for_tests();
    bells_before = con_bell_count();
    ansi_reset();
    speaker_ops = SpeakerOps{no_tone, no_off, no_delay};
    con_window(w.left, w.top, w.right, w.bottom);
}

void write_in_pieces(const std::string& text, std::size_t piece) {
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece)
        ansi_write(std::string_view(text).substr(at, piece));
}

// FNV-1a over everything the interpreter can change.
struct Digest {
    uint64_t h = 14695981039346656037ull;
    void add(const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= static_cast<const uint8_t*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    void add(int v) { add(&v, sizeof v); }
    void add(double v) { add(&v, sizeof v); }
};

void add_screen(Digest& d) {
    uint8_t cells[CON_SAVE_BYTES];
    con_save_cells(cells);
    d.add(cells, sizeof cells);
    d.add(con_where_x());
    d.add(con_where_y());
    d.add(con_attr());
    d.add(static_cast<int>(con_bell_count() - bells_before));
    const AnsiState& a = ansi_state;
    for (bool b : {a.in_escape, a.after_esc, a.bold, a.blink, a.reset_given, a.attribute_given,
                   a.foreground_given, a.background_given})
        d.add(b ? 1 : 0);
    d.add(a.foreground_index);
    d.add(a.saved_column);
    d.add(a.saved_row);
    d.add(static_cast<int>(a.sequence_len));
    d.add(a.sequence, a.sequence_len);
    d.add(music_state.octave);
    d.add(music_state.articulation);
    d.add(music_state.default_length);
    d.add(music_state.beat);
}

uint64_t digest_of(const std::string& text) {
    Digest d;
    for (const Arrival& a : arrivals) {
        start(a.window);
        write_in_pieces(text, a.piece);
        add_screen(d);
    }
    return d.h;
}

// The whole state after text, written whole or one byte per call, in a
// window that has the status line below it.
std::string state_after(const std::string& text, bool byte_by_byte) {
    start({1, 1, 80, 24});
    write_in_pieces(text, byte_by_byte ? 1 : 0);
    uint8_t cells[CON_SAVE_BYTES];
    con_save_cells(cells);
    std::string out(reinterpret_cast<const char*>(cells), sizeof cells);
    char line[160];
    const AnsiState& a = ansi_state;
    std::snprintf(line, sizeof line, "|%d,%d attr %02x bells %u esc %d%d bold %d blink %d fg %d",
                  con_where_x(), con_where_y(), con_attr(), con_bell_count() - bells_before,
                  a.in_escape, a.after_esc, a.bold, a.blink, a.foreground_index);
    return out + line + "|" + std::string(a.collected());
}

// The art as a board sends it: up to its end-of-file mark, LF as CR LF.
std::string art_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    art.resize(std::min(art.size(), art.find('\x1a')));
    for (std::size_t i = 0; i < art.size(); ++i)
        if (art[i] == '\n' && (i == 0 || art[i - 1] != '\r')) art.insert(i++, 1, '\r');
    return art;
}

std::vector<fs::path> art_paths() {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(ZANDREL_SOURCE_DIR "/bench/art")) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".ans") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Random text made mostly of what the interpreter acts on: sequences with
// every final it knows and some it does not, numbers of one to three
// digits, the control bytes of the screen and the interpreter, music, and
// code page 437 text.
std::string random_text(uint32_t seed, std::size_t size) {
    uint32_t s = seed;
    auto next = [&s](uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    };
    static const char finals[] = "mmmmmCCHfABDJKksuhl\x0eM";
    static const char controls[] = "\r\n\r\n\t\f\b\x07\x1b\x0e";
    std::string out;
    while (out.size() < size) {
        switch (next(8)) {
        case 0:
        case 1:
        case 2: {
            out += "\x1b[";
            for (uint32_t k = next(5); k > 0; --k) {
                out += std::to_string(next(4) == 0 ? next(1000) : next(48));
                if (next(6) != 0) out += ';';
            }
            out += finals[next(sizeof finals - 1)];
            break;
        }
        case 3: out += controls[next(sizeof controls - 1)]; break;
        case 4:
            for (uint32_t k = next(12); k > 0; --k)
                out += static_cast<char>(0x80 + next(128));
            break;
        case 5: out += static_cast<char>(next(256)); break;
        default:
            for (uint32_t k = next(30); k > 0; --k)
                out += static_cast<char>('a' + next(26));
            break;
        }
    }
    return out;
}

constexpr int RANDOM_TEXTS = 24;
constexpr std::size_t RANDOM_SIZE = 3000;

// Taken from the interpreter as it was before its fast paths, one digest a
// file in name order.
constexpr uint64_t art_digests[] = {
    6556418516137040306ull,  2886950056351154218ull,  379477366589326917ull,
    7563323357077967698ull,  16680411833495697214ull, 11471091871304529738ull,
    1582435648861635614ull,  9170999538580740620ull,  18102687025843146814ull,
    13323592603450884081ull, 6675167102405105132ull,  10896509214013600206ull,
    6762595382887577580ull,  2561779078626156098ull,  18333153649088706868ull,
    8404378286981379962ull,  6079361055661184761ull,  6102266367162131672ull,
    10292538389779387823ull, 10060237469603452866ull, 6776876266187763090ull,
    4740438169269431230ull,  8767610303204914960ull,  2217890209633043375ull,
    18330255973577440643ull, 16689387779914334375ull, 17290978255412485237ull,
    4589295400478940754ull,  13809924120134004073ull, 2104599553240437193ull,
    8544091587782343294ull,  7475683843158867357ull,  13674833072044604072ull,
    2641724806464643863ull,  9677501228229975155ull,  3251523943278625719ull,
    9531043668611275552ull,  322570677050096269ull,   1286971913058658593ull,
    7328285027660154655ull,  11538872308945740191ull, 16986429368776726391ull,
    18214088478179684953ull, 9635461594683322864ull,  17424184719264507920ull,
    600148805891896379ull,   3961544580034869326ull,  16051266443684608246ull,
    18408611617143137349ull, 4393524097823470232ull,  14666930074921319969ull,
    4472710686458627484ull,  1834033291106581057ull,  2819447631276478640ull,
    18333153649088706868ull, 3459679546497730089ull,  6494550007280779989ull,
    7594966781693034527ull,  4213048866275048036ull,  13820142553912959183ull,
    404829336375150915ull,   1055956543278424107ull,  7069553722998109542ull,
    16109541756880402283ull, 6244221365955314757ull,  6209182534459646529ull,
    13563223886791112301ull, 14593411410021101169ull, 4290296285239521192ull,
    1613697273071201321ull,  3972239848218564202ull,  15263524655881341222ull,
    10982095494554234201ull, 7260401545442611643ull,  15818205806758051897ull,
    17135372825562048482ull, 14147380094305535454ull, 8127755733479399384ull,
    7518507341777930600ull,  4302953857290661557ull,  2950616397657141496ull,
    16581561365494307285ull, 15364984462035251527ull, 2581139401432405789ull,
    8765895716434191615ull,  88978214430693818ull,    13862058875895000326ull,
    12378613040660711311ull, 10689898569645298605ull, 4393524097823470232ull,
    1024590729453302549ull,  921009656073400254ull,   14984836308357720164ull,
    8661369430232831898ull,  5967945161202381067ull,  6357368888017134693ull,
    17133850335969332607ull, 12508272369801311085ull, 8160344408552449055ull,
    5359074446457287353ull,  9616418671081009057ull,  16730310505220847275ull,
    6991229379278308348ull,  11647258101947081366ull, 4346851110489426040ull,
    14719166103388303911ull, 6509193952891443303ull,  6709079512616535774ull,
    4207911485747861213ull,  1641334491585259351ull,  7284940042456335868ull,
    13929653824530303700ull, 1999434479022875572ull,  1996079463910594583ull,
    1779610797116363055ull,  16589171299096819432ull, 15964223255778609301ull,
    998367265199083475ull,   11830766868496385010ull, 15530576382242008882ull,
    8836705975659848442ull,  97856233244908921ull,    14213926886386696539ull,
    8644884208911289221ull,  8661369430232831898ull,  11310779666825593687ull,
    8661369430232831898ull,  11310779666825593687ull, 255951182678940505ull,
    8744145288707331699ull,  2581139401432405789ull,  17663321571280325657ull,
    11574104318458284093ull, 11143807478801726379ull, 17415128054746256506ull,
    803407226528502231ull,   7864956748814332176ull,  8506283804761429202ull,
    10441725012070826153ull, 18049977588752797765ull, 12669209669092011279ull,
    11365731229277362862ull, 7428764434808625069ull,  13300380285722476856ull,
    12592991037403403777ull, 9184370339240290792ull,  9184370339240290792ull,
    9718322330794485985ull,  17854284454310618388ull, 4055130678056046268ull,
    2600308986267160105ull,  17705171112704214151ull, 16356588371128667654ull,
};

constexpr uint64_t random_digests[RANDOM_TEXTS] = {
    7374880258666898918ull,  17191311651920930662ull, 2693153773953822599ull,
    18034056503918031478ull, 2509156812382091291ull,  9495038480139019646ull,
    12459180092411674795ull, 12096496540678927839ull, 15649815243716520131ull,
    10596971908113498979ull, 10184059791218317579ull, 16735549374989864565ull,
    16979004324294050359ull, 4097113326082296927ull,  5606177045983955978ull,
    13341901187762835847ull, 11210887251447700532ull, 12917873299574231288ull,
    12464989589281304330ull, 18024346734675156108ull, 4010158402648415629ull,
    626377190941441731ull,   8475538969627271130ull,  667002714131179843ull,
};

class AnsiArtTest : public ::testing::Test {
  protected:
    void TearDown() override { platform_reset_for_tests(); }
};

TEST_F(AnsiArtTest, ArtLeavesTheScreensItLeft) {
    const std::vector<fs::path> paths = art_paths();
    EXPECT_EQ(paths.size(), std::size(art_digests)) << "a file added to the art needs its digest";
    std::string got;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        uint64_t d = digest_of(art_file(paths[i]));
        got += (i % 4 ? " " : "\n") + std::to_string(d) + "ull,";
        uint64_t want = i < std::size(art_digests) ? art_digests[i] : 0;
        EXPECT_EQ(d, want) << paths[i].filename();
    }
    if (HasFailure()) std::printf("art digests:%s\n", got.c_str());
}

TEST_F(AnsiArtTest, RandomBytesLeaveTheScreensTheyLeft) {
    std::string got;
    for (int i = 0; i < RANDOM_TEXTS; ++i) {
        uint64_t d = digest_of(random_text(static_cast<uint32_t>(i + 1), RANDOM_SIZE));
        got += (i % 4 ? " " : "\n") + std::to_string(d) + "ull,";
        EXPECT_EQ(d, random_digests[i]) << "random text " << i + 1;
    }
    if (HasFailure()) std::printf("random digests:%s\n", got.c_str());
}

TEST_F(AnsiArtTest, WholeTextsLeaveWhatTheirBytesOneByOneLeave) {
    std::vector<std::string> texts;
    for (const fs::path& p : art_paths())
        texts.push_back(art_file(p));
    for (int i = 0; i < 200; ++i)
        texts.push_back(random_text(static_cast<uint32_t>(1000 + i), 1 + i * 20));
    // Screens of plain lines, which the console is given whole, with a bell,
    // a backspace and a colour change on the way.
    std::string lines;
    for (int i = 0; lines.size() < 6000; ++i)
        lines += std::string(static_cast<std::size_t>(i % 70), 'a' + i % 26) +
                 (i % 50 == 7   ? "\a"
                  : i % 50 == 9 ? "\b"
                                : "") +
                 "\r\n";
    texts.push_back(lines);
    texts.push_back(lines + "\x1b[1;33m" + lines + "\tend");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        EXPECT_EQ(state_after(texts[i], false), state_after(texts[i], true));
    }
}

} // namespace
