// The Q bag rewrite cycle: one changed Q bag, named by its file name in the current
// directory (the scratch directory of the enclosing G bag), is unsqueezed with NMSQ.EXE into
// ZEMIN.TMP, copied line by line into ZEMOUT.TMP while the route tracer rebuilds each
// message's route line, squeezed back into ZEMIN.TMP, and put in the bag's place by one
// rename, so that a failure at any moment leaves either the old bag or the new one.
//
// Calling sequence: the walk shows the bag's name (indented, no line end) and calls
// processQBag with its own level plus one; that level is handed on unchanged to the tracer
// as its depth. On the way the cycle shows " - " and the bag's header text, counts the bag
// in processedQBags or encryptedQBags, and runs NMSQ.EXE with standard output silenced.
//
// Errors: every failure is shown through ctx.alerts (a bad bag as a warning) and the walk goes on;
// the bag is left as it was unless a complete rewrite replaced it, and neither temporary file is
// left behind unless removing it fails. A bag whose rewrite would drop bytes (text behind a Ctrl-Z
// other than Ctrl-Z padding, a last line without CR, both of which the line reader leaves out) is
// left as it is and shown as bad. processQBag returns true when the bag is finished:
// rewritten and put in its place, or found bad, which no later run changes.
// It returns false when a failure of the host or of NMSQ.EXE left the bag as it was (the
// squeezer could not be started or failed, a temporary file could not be opened, created,
// read, written, removed or renamed), so that the walk can leave the bag's record for the
// next run to handle it again. ZEMOUT.TMP is always made new: a file or link of that name
// is removed, never written through.
//
// Route history: with ctx.history set, the route lines written are staged there with the
// bag's header text, and kept only when the rewrite took the bag's place; on every other
// way out (a bad bag included) the staged lines go, since the bag keeps its old ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "common/route_record.h"
#include "common/run_context.h"

namespace zem {

constexpr const char* kSqueezerName = "NMSQ.EXE";
constexpr const char* kCycleInputName = "ZEMIN.TMP";
constexpr const char* kCycleOutputName = "ZEMOUT.TMP";
// Bags run to hundreds of megabytes; the copy is one read and one write per buffer-full.
constexpr size_t kCycleBufferSize = 256 * 1024;

// The run's context (its alerts say every failure of the bag) and the bag's own.
struct QBagCycleContext {
  const RunContext& run;
  NetAddress gbagAddress;         // taken from the name of the top-level G bag being handled
  QBagRoutes* history = nullptr;  // the bag's route lines for the route history; null when off
};

// A bag's header text as the console and the log show it behind " - ": control bytes
// replaced, cut to what the 256-byte line holds besides those three bytes.
std::string shownHeaderText(std::string_view headerText);

bool processQBag(const QBagCycleContext& ctx, const std::string& bagName, uint16_t level);

}  // namespace zem
