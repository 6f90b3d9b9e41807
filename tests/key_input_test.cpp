#include "console/key_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace titlomat {
namespace {

struct KeyCase {
    const char* name;
    std::string bytes;
    bool more_may_come;
    bool complete;
    std::size_t length;
    int code;
};

TEST(ScanKey, Table) {
    using namespace std::string_literals;
    const KeyCase cases[] = {
        {"letter", "a", true, true, 1, 'a'},
        {"letter then more", "ab", true, true, 1, 'a'},
        {"ctrl-c as a key", "\x03", true, true, 1, 3},
        {"nul", "\0"s, true, true, 1, 0},
        {"enter", "\r", true, true, 1, 13},
        {"delete", "\x7f", true, true, 1, 0x7f},
        {"lone escape, waiting", "\x1b", true, false, 0, 0},
        {"lone escape, timed out", "\x1b", false, true, 1, 27},
        {"two escapes", "\x1b\x1b", false, true, 1, 27},
        {"escape run", "\x1b\x1b\x1b[A", true, true, 1, 27},
        {"cursor up", "\x1b[A", true, true, 3, 0},
        {"cursor up, then a key", "\x1b[Ax", true, true, 3, 0},
        {"ctrl cursor up", "\x1b[1;5A", true, true, 6, 0},
        {"F5", "\x1b[15~", true, true, 5, 0},
        {"shift F5", "\x1b[15;2~", true, true, 7, 0},
        {"unfinished CSI, waiting", "\x1b[15", true, false, 0, 0},
        {"unfinished CSI, timed out", "\x1b[15", false, true, 4, 0},
        {"CSI, waiting for the first byte", "\x1b[", true, false, 0, 0},
        {"CSI with intermediate", "\x1b[2 q", true, true, 5, 0},
        // '@' is the lowest final byte: rxvt's Ctrl-Shift keys end with it.
        {"rxvt ctrl-shift F1", "\x1b[11@x", true, true, 5, 0},
        {"CSI with every kind of parameter byte", "\x1b[0;9:<=>?A", true, true, 11, 0},
        {"CSI cut by a control byte", "\x1b[1\x1f", true, true, 3, 0},
        {"malformed CSI", "\x1b[1\x01", true, true, 3, 0},
        // DEL is no final byte: the sequence ends before it, and DEL is the next key.
        {"CSI cut by DEL", "\x1b[1\x7f", true, true, 3, 0},
        {"CSI cut by DEL at once", "\x1b[\x7f", true, true, 2, 0},
        {"CSI with intermediate cut by DEL", "\x1b[2 \x7f", false, true, 4, 0},
        {"linux console F1", "\x1b[[A", true, true, 4, 0},
        {"linux console F5", "\x1b[[E", true, true, 4, 0},
        {"linux console prefix, waiting", "\x1b[[", true, false, 0, 0},
        {"linux console prefix, odd byte", "\x1b[[\x01", true, true, 3, 0},
        {"linux console prefix, no final byte", "\x1b[[?", true, true, 3, 0},
        {"linux console prefix, the lowest final byte", "\x1b[[@", true, true, 4, 0},
        {"linux console prefix, the highest final byte", "\x1b[[~", true, true, 4, 0},
        {"SS3 F1", "\x1bOP", true, true, 3, 0},
        {"SS3 keypad enter", "\x1bOM", true, true, 3, 0},
        {"SS3 with modifier", "\x1bO5P", true, true, 4, 0},
        {"SS3, waiting", "\x1bO", true, false, 0, 0},
        {"SS3 cut by DEL", "\x1bO\x7f", true, true, 2, 0},
        {"SS3 with modifier cut by DEL", "\x1bO5\x7f", false, true, 3, 0},
        {"alt-x", "\x1bx", true, true, 2, 0},
        {"alt-cursor up", "\x1b\x1b[A", true, true, 4, 0},
        {"alt-cursor up, waiting", "\x1b\x1b[", true, false, 0, 0},
        {"alt-e acute", "\x1b\xc3\xa9", true, true, 3, 0},
        {"e acute", "\xc3\xa9", true, true, 2, 0xE9},
        {"euro sign", "\xe2\x82\xac", true, true, 3, 0},
        {"a three-byte character just past U+1000", "\xe1\x81\x80", true, true, 3, 0},
        {"emoji", "\xf0\x9f\x98\x80", true, true, 4, 0},
        {"emoji, waiting", "\xf0\x9f\x98", true, false, 0, 0},
        {"emoji cut short", "\xf0\x9f\x98", false, true, 3, 0},
        {"broken sequence",
         "\xe2"
         "a",
         true, true, 1, 0},
        {"stray continuation byte", "\x80", true, true, 1, 0x80},
        {"invalid lead", "\xff", true, true, 1, 0xFF},
        // CSI in 8 bits, as a terminal not in UTF-8 may send it.
        {"8-bit cursor up",
         "\x9b"
         "A",
         true, true, 2, 0},
        {"8-bit F5",
         "\x9b"
         "15~x",
         true, true, 4, 0},
        {"8-bit CSI, waiting", "\x9b", true, false, 0, 0},
        {"8-bit CSI alone, timed out", "\x9b", false, true, 1, 0x9B},
        {"8-bit CSI before no sequence", "\x9b\x80", true, true, 1, 0x9B},
        {"8-bit CSI with an intermediate", "\x9b q", true, true, 3, 0},
        {"alt-8-bit cursor up",
         "\x1b\x9b"
         "A",
         true, true, 3, 0},
        // A mouse click, as a terminal left in mouse mode reports it.
        {"mouse report", "\x1b[M !!x", true, true, 6, 0},
        {"mouse report at the far corner", "\x1b[M#\xff\xff", true, true, 6, 0},
        {"mouse report, waiting", "\x1b[M !", true, false, 0, 0},
        {"mouse report cut short", "\x1b[M !", false, true, 5, 0},
        {"ESC [ M alone, timed out", "\x1b[M", false, true, 3, 0},
        {"8-bit mouse report", "\x9bM !!", true, true, 5, 0},
        {"SGR mouse report", "\x1b[<0;10;5Mx", true, true, 10, 0},
        {"CSI M with a parameter", "\x1b[2Mx", true, true, 4, 0},
    };
    for (const KeyCase& c : cases) {
        // Nothing past the bytes given is read, though more lie behind them
        // that would go on any sequence: intermediates, then a final byte.
        const std::string behind = c.bytes + "  ~";
        const KeyScan key = scan_key(std::string_view(behind).substr(0, c.bytes.size()), c.more_may_come);
        EXPECT_EQ(key.complete, c.complete) << c.name;
        if (c.complete) {
            EXPECT_EQ(key.length, c.length) << c.name;
            EXPECT_EQ(key.code, c.code) << c.name;
        }
    }
}

// The first and last byte of each range of lead bytes starts a sequence of
// its length: nothing of it is left to the next key, and a lone lead waits
// for the rest.
TEST(ScanKey, EveryLeadByteRange) {
    struct Lead {
        const char* bytes;  // a whole character, then a letter
        std::size_t length;
        int code;
    };
    const Lead leads[] = {
        {"\xc2\x80x", 2, 0x80},  {"\xd0\xb4x", 2, 0},         {"\xdf\xbfx", 2, 0},         {"\xe0\xa0\x80x", 3, 0},
        {"\xef\xbf\xbfx", 3, 0}, {"\xf0\x90\x80\x80x", 4, 0}, {"\xf4\x8f\xbf\xbfx", 4, 0},
    };
    for (const Lead& lead : leads) {
        const std::string bytes = lead.bytes;
        const KeyScan whole = scan_key(bytes, true);
        EXPECT_TRUE(whole.complete) << std::hex << +static_cast<unsigned char>(bytes[0]);
        EXPECT_EQ(whole.length, lead.length) << std::hex << +static_cast<unsigned char>(bytes[0]);
        EXPECT_EQ(whole.code, lead.code) << std::hex << +static_cast<unsigned char>(bytes[0]);
        EXPECT_FALSE(scan_key(bytes.substr(0, 1), true).complete)
            << "lone lead " << std::hex << +static_cast<unsigned char>(bytes[0]);
    }
}

// Continuation bytes, the two leads of overlong forms and those past
// U+10FFFF never start a character: each is a key of one byte, whatever
// follows it (0x9B, CSI in 8 bits, only when a sequence does).
TEST(ScanKey, BytesThatNeverLeadAreKeysOfTheirOwn) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        if (b >= 0xC2 && b <= 0xF4) {
            continue;
        }
        const std::string bytes = std::string(1, static_cast<char>(b)) + "\x80\x80\x80";
        const KeyScan key = scan_key(bytes, true);
        EXPECT_TRUE(key.complete) << std::hex << b;
        EXPECT_EQ(key.length, 1U) << std::hex << b;
        EXPECT_EQ(key.code, b) << std::hex << b;
    }
}

// A byte outside 0x80-0xBF where a sequence needs its next byte breaks it,
// at any place: the sequence so far is one key, and the odd byte the next.
TEST(ScanKey, EveryByteThatContinuesNothingBreaksASequence) {
    for (const std::string begun : {"\xc3", "\xe2\x82", "\xf0\x9f\x98"}) {
        for (int b = 0; b <= 0xFF; ++b) {
            if (b >= 0x80 && b <= 0xBF) {
                continue;
            }
            const KeyScan key = scan_key(begun + static_cast<char>(b), true);
            EXPECT_TRUE(key.complete) << begun.size() << " bytes, then " << std::hex << b;
            EXPECT_EQ(key.length, begun.size()) << begun.size() << " bytes, then " << std::hex << b;
            EXPECT_EQ(key.code, 0) << begun.size() << " bytes, then " << std::hex << b;
        }
    }
}

// Three multibyte encodings other than UTF-8, in the shape the locale's
// functions give them: EUC-JP (a lead of A1-FE and one more such byte; 8E
// and one; 8F and two), Shift_JIS (a lead of 81-9F or E0-EF and one of 40-7E
// or 80-FC) and GB18030 (a lead of 81-FE and one of 40-7E or 80-FE, or a
// digit, another lead and another digit), where 0x9B leads a character.
int euc_jp(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const std::size_t length = at(0) < 0x80 ? 1 : at(0) == 0x8F ? 3 : at(0) == 0x8E || at(0) >= 0xA1 ? 2 : 0;
    if (length == 0 || at(0) == 0xFF) {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == s.size()) {
            return 0;
        }
        if (at(i) < 0xA1 || at(i) == 0xFF) {
            return -1;
        }
    }
    return static_cast<int>(length);
}

int shift_jis(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (at(0) < 0x80 || (at(0) >= 0xA1 && at(0) <= 0xDF)) {
        return 1;
    }
    if (!((at(0) >= 0x81 && at(0) <= 0x9F) || (at(0) >= 0xE0 && at(0) <= 0xEF))) {
        return -1;
    }
    if (s.size() == 1) {
        return 0;
    }
    return (at(1) >= 0x40 && at(1) <= 0xFC && at(1) != 0x7F) ? 2 : -1;
}

int gb18030(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    if (at(0) < 0x80) {
        return 1;
    }
    if (!lead(at(0))) {
        return -1;
    }
    if (s.size() == 1) {
        return 0;
    }
    if (!digit(at(1))) {
        return (at(1) >= 0x40 && at(1) != 0x7F && at(1) != 0xFF) ? 2 : -1;
    }
    if (s.size() == 2) {
        return 0;
    }
    if (!lead(at(2))) {
        return -1;
    }
    return s.size() == 3 ? 0 : digit(at(3)) ? 4 : -1;
}

TEST(ScanKey, TheLocalesMultibyteEncoding) {
    struct Case {
        const char* name;
        int (*encoding)(std::string_view);
        std::string bytes;
        bool more_may_come;
        bool complete;
        std::size_t length;
        int code;
    };
    const Case cases[] = {
        {"EUC-JP hiragana a", euc_jp, "\xa4\xa2x", true, true, 2, 0},
        {"EUC-JP lead, waiting", euc_jp, "\xa4", true, false, 0, 0},
        {"EUC-JP lead, timed out", euc_jp, "\xa4", false, true, 1, 0},
        {"EUC-JP half-width kana", euc_jp, "\x8e\xb1", true, true, 2, 0},
        {"EUC-JP JIS X 0212", euc_jp, "\x8f\xb0\xa1x", true, true, 3, 0},
        {"EUC-JP broken", euc_jp,
         "\xa4"
         "a",
         true, true, 1, 0xA4},
        {"EUC-JP 8-bit CSI", euc_jp,
         "\x9b"
         "A",
         true, true, 2, 0},
        {"EUC-JP alt-a", euc_jp, "\x1b\xa4\xa2", true, true, 3, 0},
        {"EUC-JP ascii", euc_jp, "q", true, true, 1, 'q'},
        {"Shift_JIS hiragana a", shift_jis, "\x82\xa0", true, true, 2, 0},
        {"Shift_JIS half-width kana", shift_jis, "\xb1x", true, true, 1, 0xB1},
        {"Shift_JIS 0x9B leads a character", shift_jis, "\x9b\x80", true, true, 2, 0},
        {"Shift_JIS 0x9B, waiting", shift_jis, "\x9b", true, false, 0, 0},
        // A parameter byte goes on no character: 0x9B leads a CSI there.
        {"Shift_JIS 8-bit ctrl cursor up", shift_jis,
         "\x9b"
         "1;5Ax",
         true, true, 5, 0},
        {"Shift_JIS 8-bit CSI with a parameter, waiting", shift_jis,
         "\x9b"
         "1",
         true, false, 0, 0},
        {"Shift_JIS 8-bit CSI with an intermediate", shift_jis, "\x9b q", true, true, 3, 0},
        {"Shift_JIS 0x9B and a letter, a character", shift_jis,
         "\x9b"
         "Ax",
         true, true, 2, 0},
        {"GB18030 four-byte character", gb18030,
         "\x9b"
         "1\x81"
         "1x",
         true, true, 4, 0},
        {"GB18030 8-bit ctrl cursor up", gb18030,
         "\x9b"
         "1;5Ax",
         true, true, 5, 0},
        {"GB18030 8-bit CSI with one parameter", gb18030,
         "\x9b"
         "1Ax",
         true, true, 3, 0},
        {"GB18030 8-bit CSI with a parameter, waiting", gb18030,
         "\x9b"
         "1",
         true, false, 0, 0},
        // DEL goes on neither: 0x9B is a byte of its own, and what follows is
        // the next key.
        {"GB18030 0x9B and a parameter cut by DEL", gb18030,
         "\x9b"
         "1\x7f",
         true, true, 1, 0x9B},
    };
    for (const Case& c : cases) {
        const KeyScan key = scan_key(c.bytes, c.more_may_come, KeyboardEncoding{c.encoding});
        EXPECT_EQ(key.complete, c.complete) << c.name;
        if (c.complete) {
            EXPECT_EQ(key.length, c.length) << c.name;
            EXPECT_EQ(key.code, c.code) << c.name;
        }
    }
    // Read a byte at a time, a whole character is one key, with nothing left.
    KeyAssembler keys(KeyboardEncoding{euc_jp});
    keys.add('\xa4');
    EXPECT_FALSE(keys.take(true).has_value());
    keys.add('\xa2');
    EXPECT_EQ(keys.take(true), 0);
    EXPECT_EQ(keys.pending(), "");
}

TEST(ScanKey, EndlessParametersDoNotMakeOneEndlessKey) {
    const std::string flood = "\x1b[" + std::string(1000, '1');
    const KeyScan key = scan_key(flood, true);
    ASSERT_TRUE(key.complete);
    EXPECT_LE(key.length, 32U);
}

// Bytes as they arrive one by one, with a timeout where the reader would
// give up waiting for the rest of a key.
TEST(KeyAssembler, Table) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        bool timed_out;  // no further byte came in time after `bytes`
        std::optional<int> key;
        std::string held;  // read past the key
    };
    const Case cases[] = {
        {"letter", "q", false, 'q', ""},
        {"escape, still waiting", "\x1b", false, std::nullopt, "\x1b"},
        {"escape alone", "\x1b", true, 27, ""},
        {"cursor key", "\x1b[A", false, 0, ""},
        {"broken UTF-8 then a letter",
         "\xe9"
         "a",
         false, 0, "a"},
        {"cut-short sequence then an arrow", "\x1b[\x1b", false, 0, "\x1b"},
        {"paste", "\x1b[200~echo hi\necho two\n\x1b[201~", false, 0, ""},
        {"paste, unfinished", "\x1b[200~echo hi\n", true, std::nullopt, ""},
        {"paste holding an escape sequence", "\x1b[200~a\x1b[Ab\x1b[201~", false, 0, ""},
        {"paste holding a false end", "\x1b[200~\x1b[201\x1b[201~", false, 0, ""},
        {"empty paste", "\x1b[200~\x1b[201~", false, 0, ""},
        {"paste end alone is a key", "\x1b[201~", false, 0, ""},
        {"alt before a paste start", "\x1b\x1b[200~", false, 0, ""},
        // A click: the press and its release are one key.
        {"mouse click", "\x1b[M !!\x1b[M#!!", false, 0, ""},
        {"mouse press, its release not yet come", "\x1b[M !!", false, std::nullopt, ""},
        {"mouse press alone, no release in time", "\x1b[M !!", true, 0, ""},
        {"mouse click with a drag", "\x1b[M !!\x1b[M@\"!\x1b[M#\"!", false, 0, ""},
        {"mouse press, then a letter", "\x1b[M !!x", false, 0, "x"},
        {"mouse press, its release cut short", "\x1b[M !!\x1b[M#", true, 0, "\x1b[M#"},
        {"SGR mouse click", "\x1b[<0;10;5M\x1b[<0;10;5m", false, 0, ""},
        {"8-bit mouse click", "\x9bM !!\x9bM#!!", false, 0, ""},
        {"wheel step, which no release follows", "\x1b[M`!!", false, 0, ""},
        {"mouse release alone", "\x1b[M#!!", false, 0, ""},
    };
    for (const Case& c : cases) {
        KeyAssembler keys;
        std::optional<int> key;
        for (const char byte : c.bytes) {
            keys.add(byte);
            if (!key) {
                key = keys.take(true);
            }
        }
        if (!key && c.timed_out) {
            key = keys.take(false);
        }
        EXPECT_EQ(key, c.key) << c.name;
        EXPECT_EQ(keys.pending(), c.held) << c.name;
    }
}

TEST(MouseReport, Table) {
    struct Case {
        const char* name;
        std::string key;
        MouseReport report;
    };
    const Case cases[] = {
        {"X10 press", "\x1b[M !!", MouseReport::press},
        {"X10 release", "\x1b[M#!!", MouseReport::release},
        {"X10 press with Ctrl", "\x1b[M0!!", MouseReport::press},
        {"X10 release with Shift", "\x1b[M'!!", MouseReport::release},
        {"X10 drag", "\x1b[M@!!", MouseReport::drag},
        {"X10 move with no button held", "\x1b[MC!!", MouseReport::none},
        {"X10 wheel", "\x1b[M`!!", MouseReport::none},
        {"X10 ninth button", "\x1b[M\xa0!!", MouseReport::none},
        {"X10 code below the offset", "\x1b[M\x1f!!", MouseReport::none},
        {"X10 press in 8 bits", "\x9bM !!", MouseReport::press},
        {"SGR press", "\x1b[<0;10;5M", MouseReport::press},
        {"SGR release", "\x1b[<0;10;5m", MouseReport::release},
        {"SGR right button with Shift", "\x1b[<6;1;1M", MouseReport::press},
        {"SGR drag", "\x1b[<32;11;5M", MouseReport::drag},
        {"SGR wheel", "\x1b[<65;10;5M", MouseReport::none},
        {"SGR release in 8 bits", "\x9b<2;1;1m", MouseReport::release},
        {"SGR without a code", "\x1b[<;1;1M", MouseReport::none},
        {"SGR with an endless code", "\x1b[<1000000;1;1M", MouseReport::none},
        {"SGR with a code going on past 256", "\x1b[<2560;1;1M", MouseReport::none},
        {"cursor up", "\x1b[A", MouseReport::none},
        {"CSI M with a parameter", "\x1b[2M", MouseReport::none},
        {"ESC [ M alone", "\x1b[M", MouseReport::none},
        {"a letter", "M", MouseReport::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mouse_report(c.key), c.report) << c.name;
    }
}

// Bytes that came before the paste's start was taken belong to the paste,
// however many: the paste is one key and the key after it is the next.
TEST(KeyAssembler, BytesAddedBeforeTheTakeArePartOfThePaste) {
    KeyAssembler keys;
    const std::string bytes = std::string(paste_start) + "rm -rf ~\r\x1b[A" + std::string(paste_end) + "z";
    for (const char byte : bytes) {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), 0);
    EXPECT_FALSE(keys.pasting());
    EXPECT_EQ(keys.pending(), "z");
    EXPECT_EQ(keys.take(true), 'z');
    EXPECT_EQ(keys.take(true), std::nullopt);
    EXPECT_EQ(keys.pending(), "");

    // Half of it before the take, the rest after.
    KeyAssembler split;
    for (const char byte : std::string(paste_start) + "ab\x1b[20") {
        split.add(byte);
    }
    EXPECT_EQ(split.take(true), std::nullopt);
    EXPECT_TRUE(split.pasting());
    for (const char byte : std::string("1~q")) {
        split.add(byte);
    }
    EXPECT_EQ(split.take(true), 0);
    EXPECT_EQ(split.take(true), 'q');
}

// clear() in the middle of a paste, even part-way into its end: the next
// bytes are keys again, and the next paste ends at its own end only.
TEST(KeyAssembler, ClearInThePasteLeavesNothingBehind) {
    KeyAssembler keys;
    for (const char byte : std::string(paste_start) + "echo hi\x1b[201") {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), std::nullopt);
    ASSERT_TRUE(keys.pasting());
    keys.clear();
    EXPECT_FALSE(keys.pasting());
    EXPECT_FALSE(keys.unfinished());
    EXPECT_EQ(keys.pending(), "");
    keys.add('~');
    EXPECT_EQ(keys.take(true), '~') << "a key of its own, not the end of the paste cleared";
    for (const char byte : std::string(paste_start) + "~x") {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), std::nullopt) << "the new paste ended on what was cleared";
    EXPECT_TRUE(keys.pasting());
    for (const char byte : paste_end) {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), 0);

    // A paste ended but not yet taken is cleared too.
    for (const char byte : paste_start) {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), std::nullopt);
    for (const char byte : paste_end) {
        keys.add(byte);
    }
    keys.clear();
    EXPECT_EQ(keys.take(true), std::nullopt);
    keys.add('k');
    EXPECT_EQ(keys.take(true), 'k');
}

TEST(KeyAssembler, PasteIsHeldInAFewBytesWhateverItsLength) {
    KeyAssembler keys;
    for (const char byte : paste_start) {
        keys.add(byte);
    }
    EXPECT_EQ(keys.take(true), std::nullopt);
    EXPECT_TRUE(keys.pasting());
    for (int i = 0; i < 1'000'000; ++i) {
        keys.add(static_cast<char>('a' + i % 26));
        ASSERT_EQ(keys.take(true), std::nullopt);
    }
    EXPECT_TRUE(keys.pending().empty());
    for (const char byte : paste_end) {
        keys.add(byte);
    }
    EXPECT_FALSE(keys.pasting());
    EXPECT_EQ(keys.take(true), 0);
    keys.add('z');
    EXPECT_EQ(keys.take(true), 'z');
}

}  // namespace
}  // namespace titlomat
