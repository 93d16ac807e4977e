// What kind of executable PROGRAM is: whether the collector can be
// preloaded into it.
#pragma once

#include <string>

// What kind of file PROGRAM is, by its ELF program headers.
enum class program_kind {
  dynamic,   // an ELF executable with a program interpreter: the collector can be preloaded
  static_,   // an ELF executable without one: nothing can be preloaded
  other,     // not ELF (a script: its interpreter is preloaded), or unreadable
};
program_kind kind_of_program(const std::string &path);
