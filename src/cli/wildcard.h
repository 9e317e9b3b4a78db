// The wildcards of the command line, for systems whose shells leave them to
// the program: the Windows build expands `*` and `?` itself, as a Unix shell
// would have done before the program started.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rec2csv {

// Whether the file name `name` matches `pattern`, in which `*` stands for any
// run of characters, `?` for one character (a whole UTF-8 sequence), and
// every other character for itself, its letters in either case as Windows
// names match (same_name_character: beyond ASCII on Windows, ASCII only
// elsewhere). A name starting with a dot matches only a pattern starting
// with one, as hidden files do in a Unix shell.
// Example: ("*.hdr", "RUN1.HDR") -> true; ("R?N1.hdr", "R\u00fcN1.hdr") ->
// true; ("*.hdr", ".RUN1.hdr") -> false; ("?.hdr", "ab.hdr") -> false;
// ("\u00e9*", "\u00c91.hdr") -> true on Windows.
[[nodiscard]] bool matches_wildcard(std::string_view pattern,
                                    std::string_view name);

// Replaces each argument after the program's name (the first) that holds `*`
// or `?` and names no file, neither as typed nor as a record's header (with
// .hdr added), by the names that match it in its directory, in byte order,
// each with the directory part as typed. The wildcards count in the last
// part of the name only, after the last `/` or `\` (or the drive's colon);
// an argument that matches nothing, or whose directory cannot be read, stays
// as typed. A match is always a name: one that starts with a dash gets "./"
// before it, so that no file can pass for an option.
// Example: {"rec2csv", "data\\*.hdr"} with data holding B.hdr, A.hdr and
// A.dat -> {"rec2csv", "data\\A.hdr", "data\\B.hdr"}; {"rec2csv", "*.hdr"}
// with --plot.hdr and A.hdr here -> {"rec2csv", "./--plot.hdr", "A.hdr"}.
void expand_wildcards(std::vector<std::string>& arguments);

// The command line `arguments` with its wildcards expanded as
// expand_wildcards() does, its texts kept in `texts` and `pointers`, which
// must last as long as the span returned.
// Example: {"rec2csv", "data\\*.hdr"} with data holding A.hdr ->
// {"rec2csv", "data\\A.hdr"}.
[[nodiscard]] std::span<const char* const> expanded_arguments(
    std::span<const char* const> arguments, std::vector<std::string>& texts,
    std::vector<const char*>& pointers);

}  // namespace rec2csv
