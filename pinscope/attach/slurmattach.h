// The Slurm side of pinscope-attach: the front end starts itself once on
// every node of the job in a step of its own (srun --overlap, no CPUs
// taken), and each node's part finds the step's ranks there and sends its
// records back on srun's standard output.
#pragma once

#include <signal.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "attachargs.h"

// The state and the nodes of a job as squeue tells them ("RUNNING",
// "PENDING", ...; its node list); error is the line that says why it
// cannot be attached to (no such job, not running), empty where it can.
struct job_state {
  std::string state;
  std::string nodelist;
  std::vector<std::string> nodes;  // the node list expanded, one name each
  std::string error;
};
job_state query_job(const std::string &job);

// The srun command that starts the node parts: srun --overlap
// --jobid=JOB -N NODES --ntasks-per-node=1 --cpu-bind=none --input=all,
// then self -part, the switches of args (without -o, -svg and the
// target), -for, -every and the target.
std::vector<std::string> part_command(const attach_args &args, const std::string &self, int nodes);

// What the node parts gave: their documents, the nodes that gave none and
// why, or the line that says why the step could not start.
struct parts_result {
  std::vector<nlohmann::json> docs;
  std::vector<std::string> notes;
  std::string error;  // set where no node gave a record and srun failed
};

// Runs command (srun) in a process group of its own, its standard output
// read as the parts' lines (joined_parts); its standard input closed when stop is
// set (the parts then end their watch early and send what they saw). A
// node of nodes with no document is said in notes, with srun's last error
// line. Waits at most seconds + 120 s.
parts_result run_parts(const std::vector<std::string> &command, const std::vector<std::string> &nodes,
                       int seconds, const volatile sig_atomic_t *stop);

// A node document as the lines a part writes: srun passes a long line on
// in pieces that may meet another task's, so the text goes in short lines
// "@part ID SEQ COUNT PIECE" (ID the part's own, SEQ from 0 to COUNT-1,
// PIECE at most piece bytes of the text).
std::vector<std::string> part_lines(const std::string &text, const std::string &id, std::size_t piece = 900);

// The documents in srun's output: each part's pieces, in whatever order
// the lines came, joined again; a part whose pieces did not all come
// gives none.
std::vector<std::string> joined_parts(const std::string &output);

// The part of one node (args.part): the ranks of the step found by
// scontrol listpids (the step's cgroup where that lists none), watched,
// and the node document {"host", "records", "notes", "seconds"} written on
// standard output as one line. Its standard input's end stops the watch.
int run_part(const attach_args &args);
