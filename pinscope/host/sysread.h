// The one reader of the operating system's files under /proc and /sys.
#pragma once

#include <optional>
#include <string>

// The whole text of the file at path (relative, as "proc/cpuinfo") under the
// folder root ("/" for the live system); nullopt when it can't be opened or
// read. Opens and closes the file within the call.
std::optional<std::string> read_sysfile(const std::string &root, const std::string &path);

// Why dir can't stand for "/": empty when it is a folder whose entries can
// be read, else the system's reason ("No such file or directory", "Not a
// directory", "Permission denied").
std::string folder_problem(const std::string &dir);

// Why dir can't stand for "/" of a node: folder_problem's reason, else
// "holds no /proc/cpuinfo or /sys/devices/system/cpu" when it holds neither
// (an empty folder, /proc/self); empty when it holds either.
std::string sysroot_problem(const std::string &dir);
