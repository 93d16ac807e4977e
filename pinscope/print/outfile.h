// Writing an output file named on the command line, as a shell redirection
// would, without ever replacing what is not a regular file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes what write prints to the file path, and returns "" on success, else
// the reason as strerror tells it ("No such file or directory", "Permission
// denied", "Is a directory", ...).
// - A symbolic link (or a chain of them) is followed: the file it points to
//   is written, in that file's own folder, and the link stays a link. A
//   dangling link is an error ("No such file or directory").
// - A new or an existing regular file is written atomically: to a new file
//   of a temporary name in its folder, flushed to disk, then renamed to its
//   name, so that it is either left as it was or holds the whole output. A
//   new file is made readable as open() would make it; an existing one keeps
//   its mode, and its owner and group where the process may set them. On
//   error the temporary file is removed.
// - Anything else that exists (a character or block device, a FIFO), and
//   every path that leads through a process's fd folder (/proc/self/fd/N,
//   /dev/fd/N, /dev/stdout), is opened for writing and written into: no
//   temporary file, no rename, and it stays what it was. One of this
//   process's own open files is written at its offset, after what the
//   process wrote there already (a report before its picture on standard
//   output); a descriptor that is not open is "Bad file descriptor".
std::string write_file(const std::string &path, const std::function<void(std::FILE *)> &write);
