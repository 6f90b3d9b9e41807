// Every byte sequence the program writes to a character terminal, each
// named, by who writes it. None of them asks the terminal for an answer.
//
// terminal_output, for each console operation:
//   line_end          CR LF            the line end, and the wrap at the last column
//   to_first_column   CR               the cursor to column 1 of its row
//   render_sgr()      ESC [ 0 ; ... m  the drawing attribute, from a reset: 1 bold,
//                                      5 blink, 30-37 and 90-97 the foreground,
//                                      40-47 the background (text_attribute)
//   erase_row         ESC [ 2 K        the cursor's row, blank in the current attribute
//   delete_row        ESC [ M          the cursor's row
//   delete_rows(n)    ESC [ n M        n rows from the cursor's: a line that wrapped
//   up_one_row        ESC [ A          up to the rows a line wrapped from
//   rows_up(n)        ESC [ n A        the cursor up or down n rows (never in a run)
//   rows_down(n)      ESC [ n B
//   to_column(col)    ESC [ col G      the cursor to a column of its row
// tty, the POSIX backend's hold on the terminal:
//   paste_on          ESC [ ? 2004 h   bracketed paste on and off, around the key wait
//   paste_off         ESC [ ? 2004 l
//   reset             ESC [ 0 m        the plain pen: the restore's, which ends every run
// terminal_console, the POSIX backend's console:
//   bell              BEL              the tone, where there is no speaker to drive
#pragma once

#include <string>
#include <string_view>

namespace titlomat::sequences {

// The control sequence introducer, and the final bytes of the sequences
// that take a number.
inline constexpr std::string_view csi = "\x1b[";
inline constexpr char sgr_final = 'm';
inline constexpr char delete_rows_final = 'M';
inline constexpr char rows_up_final = 'A';
inline constexpr char rows_down_final = 'B';
inline constexpr char to_column_final = 'G';

inline constexpr std::string_view line_end = "\r\n";
inline constexpr std::string_view to_first_column = "\r";
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view erase_row = "\x1b[2K";
inline constexpr std::string_view delete_row = "\x1b[M";
inline constexpr std::string_view up_one_row = "\x1b[A";
inline constexpr std::string_view paste_on = "\x1b[?2004h";
inline constexpr std::string_view paste_off = "\x1b[?2004l";
inline constexpr std::string_view bell = "\a";

inline std::string with_number(int n, char final) { return std::string(csi) + std::to_string(n) + final; }
inline std::string delete_rows(int n) { return with_number(n, delete_rows_final); }
inline std::string rows_up(int n) { return with_number(n, rows_up_final); }
inline std::string rows_down(int n) { return with_number(n, rows_down_final); }
inline std::string to_column(int column) { return with_number(column, to_column_final); }

}  // namespace titlomat::sequences
