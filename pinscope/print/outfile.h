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
// - A new regular file is written atomically: to a new file in its folder,
//   unnamed while it is written where the file system allows (O_TMPFILE:
//   a process killed then leaves nothing), flushed to disk, given a
//   temporary name and renamed to its own, so that it is either absent or
//   holds the whole output. It is made readable as
//   open() would make it. On error the temporary file is removed.
// - An existing regular file is first opened for writing, without
//   truncating it: where the process may not write it (as its effective
//   user, with ACLs and read-only mounts counted, as a shell redirection
//   would find), that is the error ("Permission denied", "Read-only file
//   system") and the file is left as it was. A file it may write is then
//   - replaced atomically, as a new file is written, where the process owns
//     it, it has one link, the process may write its folder, and the new
//     file may take its group: it keeps its mode and group, and is either
//     left as it was or holds the whole output;
//   - else (another owner, hard links, a folder the process may not write,
//     a group it may not give) truncated and written in place, through the
//     descriptor opened, so that its owner, group, mode, inode and every
//     name stay and see the new output. That is not atomic: where the
//     writing fails part way the file is left short.
// - Anything else that exists (a character or block device, a FIFO), and
//   every path that leads through a process's fd folder (/proc/self/fd/N,
//   /dev/fd/N, /dev/stdout), is opened for writing and written into: no
//   temporary file, no rename, and it stays what it was. One of this
//   process's own open files is written at its offset, after what the
//   process wrote there already (a report before its picture on standard
//   output); a descriptor that is not open is "Bad file descriptor".
std::string write_file(const std::string &path, const std::function<void(std::FILE *)> &write);
