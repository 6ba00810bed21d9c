// The plan of a batch as other programs read it: what the batch would do,
// printed without doing any of it, so that a program that runs the pictures
// its own way (a cluster of its own, say) does exactly the batch's pictures.
#pragma once

#include <optional>
#include <string>

#include "batch_plan.h"

namespace pixhost {

// The records of a plan: each a kind and its fields, every one of them ended
// by a NUL byte (a file name holds no NUL; it may hold anything else):
//   todo IN OUT FORMAT  a picture to do; FORMAT (png, jpeg, tiff, webp, bmp,
//                       pnm or avif) is the one the output is written in: `format`, or else IN's by
//                       its header; empty when IN is no picture by its first
//                       bytes (trying it fails, as in the batch)
//   redo IN OUT FORMAT WHY  as todo, for an OUT that pixhost made otherwise:
//                       WHY says how ("made by Darken -40")
//   skip IN OUT         OUT is up to date
//   pass FILE KIND      FILE, found in a folder, is no picture pixhost reads
//                       (KIND: GIF, WebP, AVIF, HEIF, PSD or other)
//   fail FILE MESSAGE   FILE cannot be done; MESSAGE names it, as the batch
//                       reports it
// The todo and redo records come in the batch's order, then the skips, the
// files passed over and the failures. Names are the batch's own: as given, or found under a folder
// given, and UTF-8 on Windows.
std::string planRecords(const BatchPlan& plan, std::optional<Format> format);

// Writes the records to standard output, bytes as they are (also on
// Windows). Throws a Failure if standard output cannot take them.
void printPlan(const BatchPlan& plan, std::optional<Format> format);

}  // namespace pixhost
