// Bags as bytes, made and taken apart by the node's programs (node_programs.h) in a scratch
// directory of the host: Q bags squeezed and unsqueezed, G bags packed from members and
// unpacked into them, a whole \MAILOUT written from a plan and read back after a run, and a
// file added to a G bag as a mailer of the node's DOS side adds one while zemtrack may be
// working on the bag.
//
//   StandInsInProcess programs;                        // or ProgramsByName
//   BagWorkshop workshop("/tmp/t/scratch", programs);
//   workshop.packGBag(PackerKind::Zip, "/tmp/t/node/MAILOUT/G0000012.034",
//                     {{"Q1.001", squeezedBag(plain, "Q1.001")}}, 3600, error);
//   std::vector<Member> inside;
//   workshop.unpackGBag("/tmp/t/node/MAILOUT/G0000012.034", inside, error);
//
// Paths are host paths. Each job works in a directory of its own inside the scratch
// directory (made when missing), with the host's own file calls (std::filesystem): the
// bags it is given are copied in, and what it makes is copied out to where it is asked
// for. A job removes its directory when it is done, so several workshops may share a
// scratch directory one after another, though not at the same time. A G bag's kind comes
// from its first byte, as the walk takes it (common/packer_kind.h).
//
// Errors: false with `error` set to one line that says what failed; readMailout instead
// says what it cannot read among its problems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/packer_kind.h"
#include "nodekit/node_contents.h"
#include "nodekit/node_programs.h"

namespace zem::nodekit {

// A file of a G bag, or of a directory.
struct Member {
  std::string name;
  std::string bytes;
  bool operator==(const Member& other) const { return name == other.name && bytes == other.bytes; }
};

// The regular files of a host directory, name order, with their bytes.
std::vector<Member> filesIn(const std::string& directory);

// The bytes squeezed as NMSQ.EXE squeezes a file of the name given (the squeezer library,
// without a program: for the many bags of a plan).
std::string squeezedBag(std::string_view unsqueezed, std::string_view name);

class BagWorkshop {
 public:
  BagWorkshop(std::string scratch, NodePrograms& programs);

  // NMSQ.EXE S and U on the bytes given (stored as the squeezer stores "QBAG.TXT").
  bool squeeze(std::string_view unsqueezed, std::string& squeezed, std::string& error);
  bool unsqueeze(std::string_view squeezed, std::string& unsqueezed, std::string& error);

  // Packs the members into `bag` with PKZIP.EXE or PKARC.EXE: a new bag with "-a", or with
  // "-m" into the one there (its members of the same name replaced). Each member file is
  // dated `ageSeconds` before now, as one packed earlier would be.
  bool packGBag(PackerKind kind, const std::string& bag, const std::vector<Member>& members,
                int ageSeconds, std::string& error);
  // Every member (plain names only) that the kind's unpacker extracts with "*.*", by name as
  // the archive holds it, in name order. The bag itself is only read.
  bool unpackGBag(const std::string& bag, std::vector<Member>& members, std::string& error);

  // Puts the plan's bags into `mailout` (made when missing): every G bag made new, its inner
  // G bags and its Q bags (squeezed by the library) packed into it an hour ago.
  bool writeMailout(const NodePlan& plan, const std::string& mailout, std::string& error);
  // Takes `mailout` apart: every G0*.* bag unpacked, recursively, every Q bag unsqueezed
  // (by the library); a bag that cannot be read, and a member of a G bag that is no bag, is
  // a problem of the result.
  TreeContents readMailout(const std::string& mailout);

  // Adds `file` to the G bag `bag` as a well-behaved mailer does: reads the bag once, packs
  // the file into a copy (dated an hour ago), puts the copy beside the bag and in its place
  // only while the bag is still the file it read, and otherwise starts again from the bag as
  // it is then.
  // (Neither Debian's zip nor the stand-in packers will do for this: zip opens the archive
  // by name again to copy its members, so a bag put in its place meanwhile is copied at the
  // first one's offsets, and two stand-ins share a work directory beside the archive.)
  bool addToGBag(PackerKind kind, const std::string& bag, const std::string& file,
                 std::string& error);

 private:
  // A fresh, empty job directory with an empty "$" in it; empty on failure (`error` set).
  std::string newJob(std::string& error);
  bool pack(PackerKind kind, PackInto into, const std::string& bag,
            const std::vector<Member>& members, int ageSeconds, std::string& error);
  // Packs the plan's G bag into `bag`, its inner G bags first.
  bool writeGBag(const GBagPlan& gbag, const std::string& bag, std::string& error);
  void readGBag(const std::string& bag, const std::string& where, TreeContents& tree);

  std::string scratch_;
  NodePrograms& programs_;
  int serial_ = 0;
};

}  // namespace zem::nodekit
