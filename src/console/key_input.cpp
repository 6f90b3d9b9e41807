#include "console/key_input.h"

namespace titlomat {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char csi_8bit = 0x9B;
// No real key is longer; a terminal that streams parameters cannot make one
// key swallow everything that follows.
constexpr std::size_t longest_sequence = 32;

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

KeyScan complete(std::size_t length, int code = 0) { return KeyScan{true, length, code}; }

// The bytes so far end before the key does.
KeyScan unfinished(std::size_t length, bool more_may_come, int code = 0) {
    return more_may_come ? KeyScan{false, 0, 0} : complete(length, code);
}

KeyScan scan_utf8(std::string_view s, bool more_may_come) {
    const unsigned char lead = byte_at(s, 0);
    std::size_t needed = 0;
    char32_t point = 0;
    if (in(lead, 0xC2, 0xDF)) {
        needed = 1;
        point = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        needed = 2;
        point = lead & 0x0F;
    } else if (in(lead, 0xF0, 0xF4)) {
        needed = 3;
        point = lead & 0x07;
    } else {
        return complete(1, lead);  // not a lead byte: a key of its own
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (i == s.size()) {
            return unfinished(i, more_may_come);
        }
        if (!in(byte_at(s, i), 0x80, 0xBF)) {
            return complete(i);  // broken sequence: the odd byte starts the next key
        }
        point = (point << 6) | (byte_at(s, i) & 0x3F);
    }
    return complete(needed + 1, point <= 0xFF ? static_cast<int>(point) : 0);
}

// The character the keyboard's multibyte encoding makes of the start of `s`.
KeyScan scan_multibyte(std::string_view s, bool more_may_come, KeyboardEncoding encoding) {
    const int length = encoding.length(s);
    if (length > 0) {
        const auto n = static_cast<std::size_t>(length);
        return complete(n, n == 1 ? byte_at(s, 0) : 0);
    }
    if (length == 0) {
        return unfinished(s.size(), more_may_come);
    }
    return complete(1, byte_at(s, 0));  // starts no character: a key of its own
}

// After the introducer (ESC [, 0x9B or ESC O, `start` bytes): parameter
// bytes (and for CSI intermediates), then a final byte.
KeyScan scan_sequence(std::string_view s, bool more_may_come, bool csi, std::size_t start) {
    std::size_t i = start;
    while (i < s.size() && i < longest_sequence && in(byte_at(s, i), 0x30, 0x3F)) {
        ++i;
    }
    while (csi && i < s.size() && i < longest_sequence && in(byte_at(s, i), 0x20, 0x2F)) {
        ++i;
    }
    if (i == longest_sequence) {
        return complete(i);
    }
    if (i == s.size()) {
        return unfinished(i, more_may_come);
    }
    if (csi && i == start && byte_at(s, i) == 'M') {
        // A mouse report in X10's form: its three bytes are the rest of it.
        // Alone, ESC [ M is a key too (F1 in SCO's layout).
        constexpr std::size_t report = 3;
        return s.size() < i + 1 + report ? unfinished(s.size(), more_may_come) : complete(i + 1 + report);
    }
    if (in(byte_at(s, i), 0x40, 0x7E)) {
        return complete(i + 1);
    }
    return complete(i);  // malformed: the odd byte starts the next key
}

// 0x9B is CSI in 8 bits where it starts no character: in UTF-8, and in a
// locale's encoding that starts nothing with it. Where it leads characters
// (Shift_JIS, GBK, GB18030), it is CSI all the same once the bytes after it,
// a CSI's parameter and intermediate bytes so far and then perhaps its final
// byte, make no character with it: no character goes on with those there.
bool starts_8bit_csi(std::string_view s, KeyboardEncoding encoding) {
    if (byte_at(s, 0) != csi_8bit) {
        return false;
    }
    if (encoding.length == nullptr) {
        return true;
    }
    for (std::size_t k = 1;; ++k) {
        if (const int length = encoding.length(s.substr(0, k)); length != 0) {
            return length < 0;
        }
        // A character's first bytes so far: the next byte tells, if it can
        // go on a CSI whose bytes so far are all parameters.
        if (k == s.size() || !in(byte_at(s, k), 0x20, 0x7E) || (k > 1 && !in(byte_at(s, k - 1), 0x20, 0x3F))) {
            return false;
        }
    }
}

KeyScan scan_8bit_csi(std::string_view s, bool more_may_come) {
    if (s.size() == 1) {
        return unfinished(1, more_may_come, csi_8bit);
    }
    if (!in(byte_at(s, 1), 0x20, 0x7E)) {
        return complete(1, csi_8bit);  // no sequence follows: a byte of its own
    }
    return scan_sequence(s, more_may_come, true, 1);
}

KeyScan scan_escape(std::string_view s, bool more_may_come, KeyboardEncoding encoding) {
    if (s.size() == 1) {
        return unfinished(1, more_may_come, esc);
    }
    const unsigned char second = byte_at(s, 1);
    if (second == '[') {
        if (s.size() > 2 && byte_at(s, 2) == '[') {  // Linux console F1-F5
            if (s.size() == 3) {
                return unfinished(3, more_may_come);
            }
            return in(byte_at(s, 3), 0x40, 0x7E) ? complete(4) : complete(3);
        }
        return scan_sequence(s, more_may_come, true, 2);
    }
    if (second == 'O') {
        return scan_sequence(s, more_may_come, false, 2);
    }
    if (second == esc && s.size() > 2 && byte_at(s, 2) == esc) {
        return complete(1, esc);  // a run of Escapes: one key each
    }
    // Alt + key: ESC and the key after it are one key, a sequence included.
    const KeyScan rest = scan_key(s.substr(1), more_may_come, encoding);
    if (!rest.complete) {
        return rest;
    }
    if (second == esc && rest.length == 1) {
        return complete(1, esc);  // Escape pressed twice: two keys
    }
    return complete(1 + rest.length);
}

}  // namespace

KeyScan scan_key(std::string_view bytes, bool more_may_come, KeyboardEncoding encoding) {
    if (bytes.empty()) {
        return KeyScan{};
    }
    const unsigned char first = byte_at(bytes, 0);
    if (first == esc) {
        return scan_escape(bytes, more_may_come, encoding);
    }
    if (first < 0x80) {
        return complete(1, first);
    }
    if (starts_8bit_csi(bytes, encoding)) {
        return scan_8bit_csi(bytes, more_may_come);
    }
    return encoding.length != nullptr ? scan_multibyte(bytes, more_may_come, encoding)
                                      : scan_utf8(bytes, more_may_come);
}

MouseReport mouse_report(std::string_view key) {
    std::size_t at = 0;
    if (key.substr(0, 2) == "\x1b[") {
        at = 2;
    } else if (!key.empty() && byte_at(key, 0) == csi_8bit) {
        at = 1;
    } else {
        return MouseReport::none;
    }
    // The button's code: its number (0 to 2, 3 for X10's release) plus 4, 8
    // and 16 for Shift, Meta and Ctrl, 32 for a move, 64 for the wheel and
    // 128 for the buttons past the eighth.
    int code = -1;
    bool released = false;
    if (key.size() == at + 4 && key[at] == 'M') {
        code = byte_at(key, at + 1) - 0x20;
    } else if (key.size() > at + 2 && key[at] == '<' && (key.back() == 'M' || key.back() == 'm')) {
        code = 0;
        std::size_t i = at + 1;
        for (; i < key.size() && in(byte_at(key, i), '0', '9') && code < 256; ++i) {
            code = code * 10 + (key[i] - '0');
        }
        if (i == at + 1 || (key[i] != ';' && i + 1 != key.size())) {
            return MouseReport::none;
        }
        released = key.back() == 'm';
    }
    if (code < 0 || (code & (64 | 128)) != 0) {
        return MouseReport::none;
    }
    if ((code & 32) != 0) {
        return (code & 3) != 3 ? MouseReport::drag : MouseReport::none;
    }
    return released || (code & 3) == 3 ? MouseReport::release : MouseReport::press;
}

void KeyAssembler::add(char byte) {
    if (!pasting_) {
        pending_ += byte;
        return;
    }
    tail_ += byte;
    if (tail_.size() > paste_end.size()) {
        tail_.erase(0, tail_.size() - paste_end.size());
    }
    if (tail_ == paste_end) {
        pasting_ = false;
        pasted_ = true;
        tail_.clear();
    }
}

std::optional<int> KeyAssembler::take(bool more_may_come) {
    if (click_) {
        return end_click(more_may_come);
    }
    if (pasted_) {
        pasted_ = false;
        return 0;
    }
    if (pasting_ || pending_.empty()) {
        return std::nullopt;
    }
    const KeyScan key = scan_key(pending_, more_may_come, encoding_);
    if (!key.complete) {
        return std::nullopt;
    }
    const std::string_view bytes = std::string_view(pending_).substr(0, key.length);
    const bool starts_paste = bytes == paste_start;
    const bool pressed = mouse_report(bytes) == MouseReport::press;
    pending_.erase(0, key.length);
    if (pressed) {
        click_ = key.code;
        return end_click(more_may_come);
    }
    if (!starts_paste) {
        return key.code;
    }
    pasting_ = true;
    std::string rest;
    rest.swap(pending_);
    for (const char byte : rest) {
        add(byte);
    }
    return take(more_may_come);
}

std::optional<int> KeyAssembler::end_click(bool more_may_come) {
    bool over = !more_may_come;
    while (!pending_.empty()) {
        const KeyScan next = scan_key(pending_, more_may_come, encoding_);
        if (!next.complete) {
            return std::nullopt;  // the release, perhaps, not all here yet
        }
        const MouseReport report = mouse_report(std::string_view(pending_).substr(0, next.length));
        if (report != MouseReport::drag && report != MouseReport::release) {
            over = true;  // another key: the click ends before it
            break;
        }
        pending_.erase(0, next.length);
        if (report == MouseReport::release) {
            over = true;
            break;
        }
    }
    if (!over) {
        return std::nullopt;
    }
    const int code = *click_;
    click_.reset();
    return code;
}

void KeyAssembler::clear() {
    click_.reset();
    pending_.clear();
    tail_.clear();
    pasting_ = false;
    pasted_ = false;
}

}  // namespace titlomat
