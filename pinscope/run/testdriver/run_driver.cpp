// The parent's side of pinscope-run's protocol with its collector, for the
// collector's tests: run_driver --collector LIB [--out FILE] [--taskset]
// [--windows] [--] PROGRAM [ARG...]. Starts PROGRAM with LIB appended to LD_PRELOAD,
// says yes to the first claim and no to every later one, echoes each
// INSIDE back as its RECORD (an empty SAY before it), sends an empty SAY
// and DONE after the last record frame, and
// writes one JSON text a line to FILE ("%r" in it the launcher's rank;
// standard error when not given) of what it received:
//   {"claim":{"pid":P,"why":W,"answer":"yes"|"no"}}
//   {"inside":INSIDE[,"taskset":{"TID":"CPU list"...}]}  (taskset -cp of
//        each live thread while the program waits for its RECORD)
//   {"frame":RECORD|null}   each record frame; null for an empty one
//   {"done":true}           DONE sent
//   {"eof":true}            the private socket ended before DONE
//   {"exit":STATUS}         PROGRAM's status (128+N for signal N)
//   {"quiet":{"pid":P,"on":0|1}}  under --windows, each window told, and
//   {"walk":{"pid":P,"tid":T,"from":F,"to":N}}  each count of a thread's
//        lasting changes told (else both are passed over, as claims they
//        are not)
// and ends with PROGRAM's status.
#include <nlohmann/json.hpp>

#include "frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The output file's name with "%r" as the launcher's rank.
std::string out_name(std::string name) {
  const char *rank = nullptr;
  for (const char *v : {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "SLURM_PROCID"})
    if (!rank) rank = getenv(v);
  auto at = name.find("%r");
  if (at != std::string::npos) name.replace(at, 2, rank ? rank : "0");
  return name;
}

// taskset -cp of each live thread of an INSIDE message.
nlohmann::json taskset_of(const nlohmann::json &inside) {
  nlohmann::json sets = nlohmann::json::object();
  for (const auto &t : inside.value("threads", nlohmann::json::array())) {
    if (t.value("ended", false)) continue;
    std::string tid = std::to_string(t.value("tid", 0));
    FILE *p = popen(("taskset -cp " + tid + " 2>/dev/null").c_str(), "r");
    if (!p) continue;
    char line[4096] = "";
    if (!fgets(line, sizeof line, p)) line[0] = '\0';
    pclose(p);
    std::string s = line;
    auto colon = s.rfind(": ");
    if (colon == std::string::npos) continue;
    s = s.substr(colon + 2);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    sets[tid] = s;
  }
  return sets;
}

}  // namespace

int main(int argc, char **argv) {
  std::string collector, out;
  bool taskset = false, windows = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--collector" && i + 1 < argc) collector = argv[++i];
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--taskset") taskset = true;
    else if (a == "--windows") windows = true;
    else if (a == "--") { ++i; break; }
    else break;
  }
  if (collector.empty() || i >= argc) {
    fprintf(stderr, "usage: run_driver --collector LIB [--out FILE] [--taskset] [--windows] [--] PROGRAM [ARG...]\n");
    return 2;
  }
  FILE *log = out.empty() ? stderr : fopen(out_name(out).c_str(), "w");
  if (!log) { perror(out.c_str()); return 2; }
  auto say = [&](const nlohmann::json &j) { fprintf(log, "%s\n", j.dump().c_str()); fflush(log); };

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) { perror("socketpair"); return 2; }
  pid_t child = fork();
  if (child == 0) {
    int fd = dup(sv[1]);  // without CLOEXEC
    setenv("PINSCOPE_RUN_FD", std::to_string(fd).c_str(), 1);
    setenv("PINSCOPE_RUN_PID", std::to_string(getpid()).c_str(), 1);
    const char *old = getenv("LD_PRELOAD");
    std::string preload = old && *old ? std::string(old) + ":" + collector : collector;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execvp(argv[i], argv + i);
    fprintf(stderr, "run_driver: %s: %s\n", argv[i], strerror(errno));
    _exit(127);
  }
  close(sv[1]);
  int shared = sv[0], priv = -1, status = 0;
  bool answered = false, child_done = false;
  // Where the private socket's conversation stands.
  enum { want_inside, want_frames, finished } stage = want_inside;
  long frames_left = 0;
  while (!child_done || priv >= 0) {
    std::vector<pollfd> fds{{shared, POLLIN, 0}};
    if (priv >= 0) fds.push_back({priv, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    if (fds[0].revents & POLLIN) {
      claim_message claim;
      if (get_claim(shared, claim)) {
        const char *buf = claim.text.c_str();
        const int fd = claim.fd;
        char why[32] = "";
        int pid = 0, on = 0;
        if (fd < 0 && sscanf(buf, "quiet %d %d", &pid, &on) == 2) {
          if (windows) say({{"quiet", {{"pid", pid}, {"on", on}}}});
          continue;
        }
        int tid = 0, from = 0, to = 0;
        if (fd < 0 && sscanf(buf, "walk %d %d %d %d", &pid, &tid, &from, &to) == 4) {
          if (windows) say({{"walk", {{"pid", pid}, {"tid", tid}, {"from", from}, {"to", to}}}});
          continue;
        }
        sscanf(buf, "claim %d %31s", &pid, why);
        bool yes = !answered && fd >= 0;
        say({{"claim", {{"pid", pid}, {"why", why}, {"answer", yes ? "yes" : "no"}, {"text", buf}}}});
        if (fd >= 0) {
          put_frame(fd, yes ? "yes" : "no");
          if (yes) { priv = fd; answered = true; } else close(fd);
        }
      }
    }
    if (priv >= 0 && fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::string frame;
      if (!get_frame(priv, frame)) {
        if (stage != finished) say({{"eof", true}});
        close(priv);
        priv = -1;
      } else if (stage == want_inside) {
        nlohmann::json inside = nlohmann::json::parse(frame, nullptr, false);
        nlohmann::json line{{"inside", inside}};
        if (taskset) line["taskset"] = taskset_of(inside);
        say(line);
        frames_left = inside.is_object() ? inside.value("size", 1L) : 1;
        put_frame(priv, "");
        put_frame(priv, frame);
        stage = want_frames;
      } else if (stage == want_frames) {
        say({{"frame", frame.empty() ? nlohmann::json() : nlohmann::json::parse(frame, nullptr, false)}});
        if (--frames_left == 0) {
          put_frame(priv, "");
          put_frame(priv, "");
          say({{"done", true}});
          stage = finished;
        }
      }
    }
    if (!child_done && waitpid(child, &status, WNOHANG) == child) child_done = true;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  say({{"exit", code}});
  return code;
}
