// The data of the benchmarks: unsqueezed Q bags of echomail that looks like a node's (mixed
// line lengths, a route line in every fifth message, the tracer's every case among them),
// and node trees for whole runs: the host files, G bags packed by the node's own packer
// with squeezed Q bags in them (through the node kit, tools/nodekit), tiny G bags by the
// hundred thousand, and a bag database written to match a directory as it stands.
//
// Calling sequence: construct a Platform whose drive root is the benchmark's scratch drive,
// then call the writers with DOS paths on it. Everything is deterministic: the same sizes
// give the same bytes.
//
// Errors: every writer returns false with `error` saying what failed, the file in quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "platform/platform.h"

namespace zem::bench {

// The node whose runs are measured, and the node its G bags go to.
constexpr NetAddress kBenchOwnAddress = (250u << 16) | 7u;

// The bytes of one unsqueezed Q bag of `messages` messages, the first numbered firstNumber.
// Messages 1, 6, 11, ... carry an old route line, cycling through the tracer's cases.
std::string benchQBag(uint32_t seed, uint32_t messages, uint16_t firstNumber);

// Streams an unsqueezed Q bag of at least targetBytes to `dosPath`, message by message.
// On success `messages` holds the number written.
bool writeLargeQBag(FileSystem& files, const std::string& dosPath, uint64_t targetBytes,
                    uint64_t& messages, std::string& error);

// The host files of a node (\GT\SCHEDULE.BBS for kBenchOwnAddress, \GT\GT.CNF naming
// \GT\LOGS) and an empty \MAILOUT.
bool writeNodeSkeleton(FileSystem& files, std::string& error);

// gbags ZIP G bags in \MAILOUT (G0nnnnnn.001 from G0000001.001 on), each holding qbagsEach
// squeezed Q bags of messagesEach messages, packed with PKZIP.EXE from the PATH in \NODEKIT,
// which is removed again.
bool writeZipNode(FileSystem& files, uint32_t gbags, uint32_t qbagsEach, uint32_t messagesEach,
                  std::string& error);

// Tiny G bags number `first` to `last` in \MAILOUT, each an empty ZIP archive: they are only
// ever listed, never unpacked.
bool writeTinyGBags(FileSystem& files, uint32_t first, uint32_t last, std::string& error);

// \GT\LOGS\ZEMTRACK.DAT holding one ZIP record for every G bag that \MAILOUT lists now, with
// its date, time and size, so that a run finds every one of them unchanged.
bool writeDatabaseForMailout(FileSystem& files, std::string& error);

// Name of the n-th G bag (1-based).
std::string gbagName(uint32_t n);

}  // namespace zem::bench
