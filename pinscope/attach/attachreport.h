// pinscope-attach's report: the model of the job from the ranks' records
// its nodes made, as pinscope-run's, with what the outside cannot know
// said and not guessed.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "report.h"

// The report of records (records[r] for rank r, null for a rank no node
// sent) made by watch_ranks, attached as told by attached: the model of
// report_from_records, its program rank 0's command (its first record's
// where rank 0 sent none), its launch from that record's launch
// variables. Each rank's threads busy over the watch are its threads,
// numbered by start ("busy", or "main" for the process's own thread), and
// the others its other threads; no thread has a start set or changes.
// The notes say what the outside cannot see.
report attach_report(const std::vector<nlohmann::json> &records, attach_record attached);

// The lines the report adds to attached's notes for every attach: how its
// threads are numbered and what it cannot know.
std::vector<std::string> outside_notes();

// The records of the node documents docs (each {"host", "records",
// "notes"} as a node part writes it, or a report document of -json whose
// "attached" holds "records"), by the rank each record's INSIDE names; a
// rank told twice keeps its first record, with a note. Notes gathered in
// notes.
struct merged_records {
  std::vector<nlohmann::json> records;
  std::vector<std::string> notes;
  int seconds = 0;
};
merged_records merge_records(const std::vector<nlohmann::json> &docs);
