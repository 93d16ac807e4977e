/*
 * Lets the processes of one job on a host agree on a single reader without talking to each other.
 * Each builds the same job key from its environment, turns it with host and root into a name, and
 * tries to bind that name; the kernel lets one bind succeed. Holding the descriptor is holding the
 * role.
 */
#include "hostreader.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

std::string job_key(const std::function<const char *(const char *)> &variable, long parent) {
  const auto text = [&](const char *name) -> std::string {
    const char *v = variable(name);
    return v ? v : "";
  };
  // The first variable that is not empty decides; one set to nothing counts as missing.
  if (const std::string job = text("SLURM_JOB_ID"); !job.empty()) return "slurm:" + job + "." + text("SLURM_STEP_ID");
  if (const std::string ns = text("PMIX_NAMESPACE"); !ns.empty()) return "pmix:" + ns;
  if (const std::string id = text("OMPI_MCA_ess_base_jobid"); !id.empty()) return "ompi:" + id;
  return "parent:" + std::to_string(parent);
}

std::string host_reader_name(const std::string &job, const std::string &host, const std::string &root) {
  // The parts joined by nul bytes cannot run into each other; the hash
  // keeps the name within sun_path, the job's text keeps it readable.
  const std::string whole = job + '\0' + host + '\0' + root;
  // Sixteen hex digits and the ending nul. The whole name is at most 25 + 16 + 1 + 48 = 90 bytes.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(whole));
  return "pinscope-run/host-reader/" + std::string(hash) + "/" + job.substr(0, 48);
}

int take_name(const std::string &name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The length ends at the name's last byte: in an abstract name, trailing nuls would count as
  // part of it.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
