// Which of a job's pinscope-runs on a host reads the host's document (its
// topology and devices): the first to ask, for its job, the host's name
// and the root it reads from. The others leave it to that one: rank 0
// gives each host the document of the first record that holds one.
#pragma once

#include <functional>
#include <string>

// The job a rank belongs to, as far as its host can tell: the launcher's
// name for it where the environment (variable) gives one (Slurm's job and
// step, PMIx's namespace, Open MPI's job id), else the rank's parent
// process (the launcher's daemon on this host is the parent of each of
// the job's ranks there).
std::string job_key(const std::function<const char *(const char *)> &variable, long parent);

// The name that stands for "the reader of JOB's host document on HOST,
// read from ROOT": an abstract socket's name (without its leading nul),
// short enough for one whatever the parts' lengths.
std::string host_reader_name(const std::string &job, const std::string &host, const std::string &root);

// Takes NAME for this process where no other process of this network
// namespace holds it: a descriptor to keep as long as the name is to be
// held (close-on-exec; the name goes with the last copy), or -1 where
// another holds it already or no socket could be made.
int take_name(const std::string &name);
