// Which GPUs a rank may use: its GPU runtimes' visible-device variables,
// resolved against its host's GPUs as each runtime reads them.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"

// A rank's GPU variables, each as set (possibly empty) or unset.
struct gpu_env {
  std::optional<std::string> cuda_visible_devices;  // CUDA_VISIBLE_DEVICES
  std::optional<std::string> rocr_visible_devices;  // ROCR_VISIBLE_DEVICES
  std::optional<std::string> hip_visible_devices;   // HIP_VISIBLE_DEVICES
  std::optional<std::string> gpu_device_ordinal;    // GPU_DEVICE_ORDINAL
  std::optional<std::string> ze_affinity_mask;      // ZE_AFFINITY_MASK
  std::optional<std::string> slurm_step_gpus;       // SLURM_STEP_GPUS
  std::optional<std::string> slurm_job_gpus;        // SLURM_JOB_GPUS
};

// The variables as lookup gives each by its name: the value, or a null
// pointer for a variable that is unset (as std::getenv answers).
gpu_env gpu_env_of(const std::function<const char *(const char *name)> &lookup);

// The variables as one value for the wire (unset: null), and back; nothing
// when value is not of that form.
nlohmann::json gpu_env_to_wire(const gpu_env &env);
std::optional<gpu_env> gpu_env_from_wire(const nlohmann::json &value);

// A GPU as a rank sees it: the index its runtime gives it, its PCI bus id.
struct rank_gpu {
  int index = 0;
  std::string bus;
};

// A visible-device entry that names no GPU, and its variable.
struct unknown_gpu_entry {
  std::string variable;  // e.g. "CUDA_VISIBLE_DEVICES"
  std::string entry;     // e.g. "7"
};

// A variable as set in a rank's environment.
struct gpu_setting {
  std::string variable;  // e.g. "CUDA_VISIBLE_DEVICES"
  std::string value;     // e.g. "-1"
};

// Whether value, set for the variable named, hides every GPU of that
// variable's runtime on purpose: an empty value; a first entry (blanks
// around it aside) "-1", except for ZE_AFFINITY_MASK; a first entry
// "NoDevFiles" for CUDA_VISIBLE_DEVICES (what Slurm sets for a step given
// no GPU). An entry "-1" after the first is not such a setting.
bool hides_every_gpu(const std::string &variable, const std::string &value);

// The GPUs a rank may use and what decided them.
struct gpu_view {
  std::vector<rank_gpu> gpus;                // NVIDIA, then AMD, then Intel
  std::optional<std::string> gpu_variable;   // the variable that decided; none: none set
  std::string order = "pci";                 // "kfd" where AMD GPUs count in KFD order
  std::optional<std::string> slurm_gpus;     // SLURM_STEP_GPUS, else SLURM_JOB_GPUS
  std::optional<unknown_gpu_entry> unknown;  // the first entry naming no GPU
  std::vector<gpu_setting> hidden;           // the settings that hid a runtime's GPUs
};

// The rank's GPUs on a host of these devices. Each runtime counts its own
// vendor's GPUs: CUDA_VISIBLE_DEVICES the NVIDIA GPUs in PCI order;
// ROCR_VISIBLE_DEVICES the AMD GPUs in KFD node order (PCI order where none
// has a KFD node), then HIP_VISIBLE_DEVICES and then GPU_DEVICE_ORDINAL
// each index what the one before left; ZE_AFFINITY_MASK the Intel GPUs in
// PCI order. An entry is a decimal index, or "GPU-" and a UUID prefix that
// names exactly one GPU (case ignored), or for CUDA "MIG-GPU-UUID/..." (that
// GPU; other "MIG-" forms name none), or for ZE "device.subdevice" (the
// device). A list ends at its first entry naming no GPU, which is kept as
// unknown (the first of all the variables applied); a GPU named twice
// counts once. A setting that hides every GPU (hides_every_gpu) leaves no
// GPU of its vendor and names no unknown entry; it is kept in hidden, and
// the variables of its runtime after it are not applied. A
// vendor's GPUs no variable of its runtime restricts stay all visible;
// variables of a runtime whose vendor the host has no GPU of are not
// applied. gpu_variable is the last variable applied in the order above;
// with none applied the rank sees every GPU. Indexes count from 0 within
// each runtime's final list.
gpu_view resolve_gpus(const host_devices &devices, const gpu_env &env);
