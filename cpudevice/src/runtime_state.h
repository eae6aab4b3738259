// What the rooms of the runtime share. Each room keeps its own state; these
// are the questions the others ask it.
#pragma once

#include <cstddef>
#include <optional>

#include <cpudevice/runtime_api.h>

#include "stream.h"

namespace cpudevice::detail {

struct Device {
  cudaDeviceProp prop{};
  Stream stream;
};

// devices.cpp: the device table, built from CPUDEVICE_DEVICES on first use,
// the calling thread's current device and peer access.
std::size_t device_count();
Device& device(int d);  // d is valid
int current_device();
Device& current();
// Waits for the work of every device: a kernel of one device may use memory
// of another (page-locked host memory, or a peer's through peer access).
void wait_for_every_device();
// Whether kernels of `device` may touch memory that `owner` holds.
bool reaches(int device, int owner);

// memory.cpp: the allocation table.
// The owner of the allocation holding [p, p + bytes) (-1 for page-locked
// host memory), or nothing when no allocation holds the whole range.
std::optional<int> owner_of(const void* p, std::size_t bytes);
// Frees what device d holds, for cudaDeviceReset.
void release_memory_of(int d);

// events.cpp: destroys the events of device d, for cudaDeviceReset.
void release_events_of(int d);

}  // namespace cpudevice::detail
