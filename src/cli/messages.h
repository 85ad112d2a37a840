// The program's fixed texts on standard error. Every message ends in a line
// feed alone: standard error is not a text stream.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrel {

inline constexpr char version_format[] = "tavrel version %d.%d %s\n";
inline constexpr char syntax_message[] = "Syntax: -o outputfilename | -ooutputfilename\n";
inline constexpr char charset_syntax_message[] = "Syntax: -c charset | -ccharset\n";
inline constexpr char width_syntax_message[] = "Syntax: -w width | -wwidth\n";
inline constexpr char one_input_message[] = "only one inputfile is needed\n";
inline constexpr char unexpected_message[] = "??unexpected error??\n";
inline constexpr char no_memory_message[] = "tavrel: out of memory\n";
// -u when the C library cannot convert between its characters and CP932.
inline constexpr char no_converter_message[] = "tavrel: no CP932 converter\n";
// EUC-JP or ISO-2022-JP text (or auto) when the C library cannot read EUC-JP.
inline constexpr char no_euc_jp_converter_message[] = "tavrel: no EUC-JP converter\n";
// Before the value of TAVREL_THREADS when it is not a thread count; "'\n"
// follows it.
inline constexpr char invalid_threads_text[] = "tavrel: TAVREL_THREADS: invalid value '";
// Follows "NAME: " when an input is the file standard output writes to.
inline constexpr char same_file_text[] = "input file is output file";

// The names used in messages about the two standard streams.
inline constexpr char stdin_name[] = "stdin";
inline constexpr char stdout_name[] = "stdout";

// Writes text to standard error in one call.
void write_message(const char *text);

// "tavrel: unknown charset 'NAME'\n" on standard error.
void report_unknown_charset(const char *name);

// "tavrel: invalid width 'VALUE'\n" on standard error.
void report_invalid_width(const char *value);

// "NAME: TEXT\n" on standard error.
void report_text(const char *name, const char *text);

// "NAME: " and the system's text for the error number, then a line feed.
void report_error(const char *name, int error_number);

// "tavrel: NAME: not CHARSET after byte N; name the charset with -c\n" on
// standard error: auto guessed the charset of the input NAME (CHARSET, as -c
// names it), and the byte at offset N told another.
void report_wrong_guess(const char *name, std::string_view charset, std::uint64_t offset);

} // namespace tavrel
