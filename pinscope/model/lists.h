// The report's two list forms, each written by a formatter and read back by
// its parser.
//
// Number lists (CPU lists, rank lists) take the form of the kernel's cpulist
// files: ascending numbers, a run of two or more consecutive numbers written
// "a-b", joined by commas: {0,1,2,3,8,10,11} is "0-3,8,10-11".
//
// Host lists group names that differ only in their trailing numbers: each
// name splits into a prefix and its trailing digits (the longest run, so
// "rack1-n07" is "rack1-n" and "07", "cn-01.cluster" has none). Names of the
// same prefix and the same digit count form a group, the groups in order of
// first appearance; within a group the numbers ascend and runs become "a-b"
// with the same zero padding. A group of one name is the name itself, a
// larger one "prefix[list]"; groups are joined by commas:
// "node[002-004,007,010],login,gpu10,gpu9" (gpu10 and gpu9 differ in digit
// count, so they are groups of their own). Numbers stay digit text, so they
// may be of any length. A name holding '[', ',' or ']', or the empty name,
// can't come back from the text; Linux host names hold none of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The largest number parse_list accepts unless told otherwise: it bounds the
// list a text like "0-2147483647" expands to (64 MiB of ints).
constexpr int list_max_number = (1 << 24) - 1;

// The most names parse_hostlist expands to unless told otherwise.
constexpr std::size_t hostlist_max_names = std::size_t{1} << 20;

// The number list of ascending: each number, or "a-b" for a run of two or
// more consecutive ones, joined by commas; "" for no numbers. ascending must
// hold distinct numbers of 0 or more in increasing order; other input is
// written number by number all the same (a run only where one number follows
// another by 1), but doesn't parse back to itself. Builds the text in one
// string, with no allocation per number.
std::string format_list(const std::vector<int> &ascending);

// The ascending distinct numbers of a number list, or nothing when text is
// malformed. Items are "n" or "a-b" with a <= b ("3-3" is 3), n, a and b
// runs of decimal digits (leading zeros allowed) of at most max_number,
// joined by single commas; items may come in any order and overlap ("8,0-3,2"
// is {0,1,2,3,8}). One line end may close the text, as it closes a cpulist
// file. The empty text (or a lone line end) is the empty list. Rejected:
// signs, blanks, empty items ("1,,2", "1,"), reversed runs ("3-1"), numbers
// above max_number (never an int overflow).
std::optional<std::vector<int>> parse_list(const std::string &text,
                                           int max_number = list_max_number);

// The host list of names, as described above; "" for no names. A name that
// occurs again is written once: the list is of distinct hosts. Takes one
// pass with hashing to group the names, then sorts each group's numbers.
std::string format_hostlist(const std::vector<std::string> &names);

// The names a host list text stands for, in the order it lists them (a
// bracket's items in their order, a run ascending), or nothing when text is
// malformed or stands for more than max_names names. Items are names without
// '[', ']' or ',', or "prefix[list]" where prefix has none of those either
// and list is one or more of "d" or "a-b" joined by single commas: d, a, b
// runs of decimal digits, a and b of the same count with a <= b, the names
// taking a's zero padding. Rejected: empty items ("a,,b", "a,"), empty or
// unclosed brackets ("a[]", "node[1-"), reversed runs ("node[3-1]"), text
// after ']'. The empty text is the empty list. Repeated names stay as the
// text repeats them.
std::optional<std::vector<std::string>> parse_hostlist(const std::string &text,
                                                       std::size_t max_names = hostlist_max_names);
