// Splitting keyboard bytes into keys, without a terminal.
//
// One key is one of:
//   a single byte (ASCII, or a byte that cannot start UTF-8)
//   a UTF-8 sequence of 2 to 4 bytes
//   ESC alone (the Escape key, once no more bytes follow in time)
//   ESC [ params intermediates final      CSI: cursor, editing and function keys
//   ESC [ [ letter                        Linux console F1-F5
//   ESC O params final                    SS3: keypad, F1-F4
//   ESC followed by any other key         Alt/Meta + that key
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace titlomat {

struct KeyScan {
    bool complete = false;   // false: the bytes so far begin a longer key
    std::size_t length = 0;  // bytes of the first key, when complete
    int code = 0;            // its character code; 0 for keys with no character
};

// Scans the first key of non-empty `bytes`. With `more_may_come` false (the
// wait for further bytes has run out) an unfinished key is taken as it stands,
// so the result is always complete.
KeyScan scan_key(std::string_view bytes, bool more_may_come);

struct CursorPosition {
    int row = 0;
    int column = 0;
};

// A whole key that is a cursor position report, ESC [ row ; column R.
std::optional<CursorPosition> parse_cursor_report(std::string_view key);

}  // namespace titlomat
