// Splitting keyboard bytes into keys, without a terminal.
//
// One key is one of:
//   a single byte (ASCII, or a byte that cannot start a character)
//   a character of 2 to 4 bytes in UTF-8, or of its length in the
//     keyboard's other multibyte encoding, where the locale has one
//   ESC alone (the Escape key, once no more bytes follow in time)
//   ESC [ params intermediates final      CSI: cursor, editing and function keys
//   0x9B params intermediates final       the same in 8 bits, where 0x9B
//                                         and what follows it make no
//                                         character
//   ESC [ M b x y                         a mouse report, X10's form: three
//                                         bytes after the M (SGR's form,
//                                         ESC [ < b ; x ; y M, is a CSI)
//   ESC [ [ letter                        Linux console F1-F5
//   ESC O params final                    SS3: keypad, F1-F4
//   ESC followed by any other key         Alt/Meta + that key
//   ESC [ 200 ~ ... ESC [ 201 ~           a bracketed paste, as a whole
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace titlomat {

struct KeyScan {
    bool complete = false;   // false: the bytes so far begin a longer key
    std::size_t length = 0;  // bytes of the first key, when complete
    int code = 0;            // its character code; 0 for keys with no character
};

// How the keyboard encodes characters beyond ASCII: UTF-8, unless the
// user's locale names another multibyte encoding. Then `length` tells the
// bytes the character at the start of `bytes` takes: its length, 0 while
// more are needed, -1 where the first byte starts no character.
struct KeyboardEncoding {
    int (*length)(std::string_view bytes) = nullptr;  // null: UTF-8
};

// Scans the first key of non-empty `bytes`. With `more_may_come` false (the
// wait for further bytes has run out) an unfinished key is taken as it stands,
// so the result is always complete.
KeyScan scan_key(std::string_view bytes, bool more_may_come, KeyboardEncoding encoding = {});

// A bracketed paste: the terminal wraps pasted text in these while the mode
// is on, so that the whole paste can be taken as one key.
inline constexpr std::string_view paste_start = "\x1b[200~";
inline constexpr std::string_view paste_end = "\x1b[201~";

// What a key is as a report of a terminal left in mouse mode, in X10's form
// or SGR's, either with CSI in 7 or 8 bits: a button's press, its release, a
// move with a button held (a drag), or none of these (no report, a move with
// no button held, a wheel's step, which no release follows).
enum class MouseReport { none, press, release, drag };
MouseReport mouse_report(std::string_view key);

// Gathers keyboard bytes, read one at a time, into keys. A bracketed paste is
// one key, whatever its length; only its last few bytes are kept. A click is
// one key, the press and its release, and any drag between them: the key is
// taken once the release is in, or once the bytes after the press are
// anything else, or once no more come in time (the press alone; where the
// terminal reports presses only, no release comes).
class KeyAssembler {
public:
    explicit KeyAssembler(KeyboardEncoding encoding = {}) : encoding_(encoding) {}

    void add(char byte);
    // The first key of the bytes so far, when they make one. With
    // `more_may_come` false (no further byte came in time) an unfinished key
    // is taken as it stands; a paste is taken only at its end.
    std::optional<int> take(bool more_may_come);
    // Bytes that begin a key but do not make one yet: wait a little for more.
    bool unfinished() const { return !pasting_ && !pasted_ && !pending_.empty(); }
    // A mouse button's press has come: wait a while for its release.
    bool clicking() const { return click_.has_value(); }
    // Inside a paste: wait for its end, however long.
    bool pasting() const { return pasting_; }
    // What was read past the last key taken.
    const std::string& pending() const { return pending_; }
    void clear();

private:
    // The click's key, once its release is in, or once it is not to come.
    std::optional<int> end_click(bool more_may_come);

    KeyboardEncoding encoding_;
    std::string pending_;
    std::string tail_;  // the last bytes of a paste, to find its end
    bool pasting_ = false;
    bool pasted_ = false;       // a paste has ended and is not yet taken
    std::optional<int> click_;  // the key of a press whose release is waited for
};

}  // namespace titlomat
