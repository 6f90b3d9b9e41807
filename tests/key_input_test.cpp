#include "console/key_input.h"

#include <gtest/gtest.h>

#include <string>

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
        {"malformed CSI", "\x1b[1\x01", true, true, 3, 0},
        {"linux console F1", "\x1b[[A", true, true, 4, 0},
        {"linux console F5", "\x1b[[E", true, true, 4, 0},
        {"linux console prefix, waiting", "\x1b[[", true, false, 0, 0},
        {"linux console prefix, odd byte", "\x1b[[\x01", true, true, 3, 0},
        {"SS3 F1", "\x1bOP", true, true, 3, 0},
        {"SS3 keypad enter", "\x1bOM", true, true, 3, 0},
        {"SS3 with modifier", "\x1bO5P", true, true, 4, 0},
        {"SS3, waiting", "\x1bO", true, false, 0, 0},
        {"alt-x", "\x1bx", true, true, 2, 0},
        {"alt-cursor up", "\x1b\x1b[A", true, true, 4, 0},
        {"alt-cursor up, waiting", "\x1b\x1b[", true, false, 0, 0},
        {"alt-e acute", "\x1b\xc3\xa9", true, true, 3, 0},
        {"e acute", "\xc3\xa9", true, true, 2, 0xE9},
        {"euro sign", "\xe2\x82\xac", true, true, 3, 0},
        {"emoji", "\xf0\x9f\x98\x80", true, true, 4, 0},
        {"emoji, waiting", "\xf0\x9f\x98", true, false, 0, 0},
        {"emoji cut short", "\xf0\x9f\x98", false, true, 3, 0},
        {"broken sequence",
         "\xe2"
         "a",
         true, true, 1, 0},
        {"stray continuation byte", "\x80", true, true, 1, 0x80},
        {"invalid lead", "\xff", true, true, 1, 0xFF},
    };
    for (const KeyCase& c : cases) {
        const KeyScan key = scan_key(c.bytes, c.more_may_come);
        EXPECT_EQ(key.complete, c.complete) << c.name;
        if (c.complete) {
            EXPECT_EQ(key.length, c.length) << c.name;
            EXPECT_EQ(key.code, c.code) << c.name;
        }
    }
}

TEST(ScanKey, EndlessParametersDoNotMakeOneEndlessKey) {
    const std::string flood = "\x1b[" + std::string(1000, '1');
    const KeyScan key = scan_key(flood, true);
    ASSERT_TRUE(key.complete);
    EXPECT_LE(key.length, 32U);
}

TEST(ParseCursorReport, Table) {
    struct Case {
        const char* bytes;
        bool report;
        int row;
        int column;
    };
    const Case cases[] = {
        {"\x1b[24;1R", true, 24, 1},
        {"\x1b[1;80R", true, 1, 80},
        {"\x1b[1;2R", true, 1, 2},  // also Shift-F3: told apart by context
        {"\x1b[9999;9999R", true, 9999, 9999},
        {"\x1b[12345;1R", false, 0, 0},
        {"\x1b[0;1R", false, 0, 0},
        {"\x1b[24R", false, 0, 0},
        {"\x1b[;1R", false, 0, 0},
        {"\x1b[2;1;1R", false, 0, 0},
        {"\x1b[2;1~", false, 0, 0},
        {"\x1b[?2;1R", false, 0, 0},
        {"2;1R", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto position = parse_cursor_report(c.bytes);
        ASSERT_EQ(position.has_value(), c.report) << c.bytes + 1;
        if (position) {
            EXPECT_EQ(position->row, c.row);
            EXPECT_EQ(position->column, c.column);
        }
    }
}

}  // namespace
}  // namespace titlomat
