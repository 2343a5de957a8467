/*
 * Shows one message of a Q bag that lies inside a G bag of the node. showMessage has the node's
 * programs unpack the Q bag into the scratch directory SHOW and unsqueeze it there, readBagView
 * then reads the plain copy, and formatMessage makes the text with visibleLine. ShowDirectory owns
 * SHOW for the length of the call and removes it on success and failure alike.
 */
#include "samplenode/show_message.h"

#include <memory>

#include "common/text.h"
#include "platform/dos_rules.h"
#include "qbag/bag_stream.h"
#include "qbag/cycle.h"
#include "qbag/tracer.h"
#include "walk/gbag_kind.h"

namespace zem::samplenode {

namespace {

constexpr char kShow[] = "SHOW";
constexpr char kPlainCopy[] = "SHOW\\PLAIN.TMP";

// SHOW is emptied when it is made and removed, with whatever the programs left in it, on
// every way out.
class ShowDirectory {
 public:
  explicit ShowDirectory(FileSystem& node) : node_(node) {}
  // Emptied first, so that the directory can be removed. Failures are passed over, as a destructor
  // has no way to report them.
  ~ShowDirectory() {
    empty();
    node_.removeDirectory(kShow);
  }
  ShowDirectory(const ShowDirectory&) = delete;
  ShowDirectory& operator=(const ShowDirectory&) = delete;

  bool make(std::string& error) {
    // A SHOW left by an earlier run is taken over; emptying it keeps a stale Q bag from passing
    // for one unpacked now.
    if (!node_.makeDirectory(kShow) && node_.lastError() != IoError::Exists) {
      error =
          "cannot make directory " + inQuotes(kShow) + ": " + describeIoError(node_.lastError());
      return false;
    }
    empty();
    return true;
  }

 private:
  void empty() {
    std::vector<DirEntry> files;
    if (!node_.findFiles(std::string(kShow) + "\\*.*", files)) return;
    for (const DirEntry& file : files) node_.remove(joinDosPath(kShow, file.name));
  }

  FileSystem& node_;
};

std::string hexByte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "<";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
  text += "h>";
  return text;
}

}  // namespace

// `wanted` counts from 1. The bag is read to its end even after that message, because the count of
// messages is wanted too; a number out of range leaves view.message empty.
bool readBagView(File& unsqueezed, size_t wanted, BagView& view) {
  view = BagView{};
  BagStream bag(unsqueezed, nullptr);
  BagHead head;
  if (!bag.readHead(head)) return false;
  view.headerText = head.headerText;
  view.firstNumber = head.firstMessageNumber;

  bool inMessage = false;  // a line of the next message has been read
  std::string_view line;
  while (bag.nextLine(line)) {
    // Counted at a message's first line, not at its end mark, so that one without a mark is
    // included.
    if (!inMessage) {
      inMessage = true;
      ++view.messageCount;
    }
    // Copied, as `line` is only a view that the next nextLine sets anew. Coming before the test
    // below, this takes in the end mark's line as well.
    if (view.messageCount == wanted) view.message.emplace_back(line);
    if (!line.empty() && line[0] == kMessageEnd) inMessage = false;
  }
  // A message that the bag ends before its 13h line still counts.
  return true;
}

std::string visibleLine(std::string_view line) {
  std::string text;
  text.reserve(line.size());
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Shows a tab as <09h> and the end mark as <13h>.
    if (byte < 0x20 || byte > 0x7E) {
      text += hexByte(byte);
    } else {
      text += c;
    }
  }
  return text;
}

std::string formatMessage(const ShowRequest& request, const BagView& view) {
  // Message numbers have 16 bits and wrap: with a first number of 65535, message 2 is number 0.
  // request.message must be at least 1, which showMessage has checked.
  const uint16_t number =
      static_cast<uint16_t>(view.firstNumber + static_cast<uint16_t>(request.message - 1));
  std::string text = "Message " + std::to_string(request.message) + " of " +
                     std::to_string(view.messageCount) + " in " + request.qbag + " (bag header \"" +
                     shownHeaderText(view.headerText) + "\"), message no " +
                     std::to_string(number) + ":\n";
  for (const std::string& line : view.message) {
    text += "  | " + visibleLine(line) + "\n";
  }
  return text;
}

bool showMessage(FileSystem& node, nodekit::NodePrograms& programs, const ShowRequest& request,
                 std::string& text, std::string& error) {
  const std::string gbagPath = "MAILOUT\\" + request.gbag;
  std::vector<DirEntry> found;
  if (!node.findFiles(gbagPath, found)) {
    error = "cannot show " + inQuotes(gbagPath) + ": not found";
    return false;
  }
  // Declared ahead of `plain`, so that the file is closed before the destructor empties SHOW.
  ShowDirectory show(node);
  if (!show.make(error)) return false;
  // A bag whose kind cannot be told is tried as a Zip.
  const PackerKind kind = readGBagKind(node, gbagPath).value_or(PackerKind::Zip);
  if (!nodekit::runNodeCommand(programs, "",
                               nodekit::unpackCommand(kind, gbagPath, kShow, {request.qbag}),
                               "cannot unpack " + inQuotes(gbagPath), error)) {
    return false;
  }
  const std::string qbagPath = joinDosPath(kShow, request.qbag);
  // Looked for on the disk, since the unpacker's success alone is not taken as proof that the bag
  // held this name.
  if (!node.findFiles(qbagPath, found)) {
    error = "cannot show " + inQuotes(request.qbag) + ": it is not in " + inQuotes(gbagPath);
    return false;
  }
  if (!nodekit::runNodeCommand(programs, "", nodekit::unsqueezeCommand(qbagPath, kPlainCopy),
                               "cannot unsqueeze " + inQuotes(request.qbag), error)) {
    return false;
  }
  const std::unique_ptr<File> plain = node.open(kPlainCopy, OpenMode::Read, ShareMode::DenyNone);
  if (!plain) {
    error = "cannot open " + inQuotes(kPlainCopy) + ": " + describeIoError(node.lastError());
    return false;
  }
  BagView view;
  if (!readBagView(*plain, request.message, view)) {
    error = "cannot show " + inQuotes(request.qbag) + ": its bag header line does not decode";
    return false;
  }
  // Only now is the count known. Message 0 has matched nothing in readBagView and is turned down
  // here.
  if (request.message < 1 || request.message > view.messageCount) {
    error = "cannot show message " + std::to_string(request.message) + " of " +
            inQuotes(request.qbag) + ": it holds " + std::to_string(view.messageCount);
    return false;
  }
  text = formatMessage(request, view);
  return true;
}

}  // namespace zem::samplenode
