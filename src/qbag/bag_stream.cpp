#include "qbag/bag_stream.h"

namespace zem {

namespace {
constexpr char kCr = '\r';
// Of the number line, more than its first four bytes, which hold the number's two.
constexpr size_t kNumberLineHeld = 8;
}  // namespace

BagStream::BagStream(File& input, File* output, size_t bufferSize) : reader_(input, bufferSize) {
  if (output != nullptr) writer_.emplace(*output, bufferSize);
}

BagStream::~BagStream() {
  finishOutput();
}

bool BagStream::copyHeadLine(std::string_view& line) {
  if (!reader_.readCrLineView(line)) return false;
  // Written before it is decoded: the rewritten bag carries both head lines as they were read.
  if (writer_) writer_->write(line);
  return true;
}

bool BagStream::copyRestOfHeadLine(BagHeaderDecoder* decoder) {
  std::string_view piece;
  while (reader_.readRestOfLine(piece)) {
    if (decoder != nullptr) decoder->feed(piece);
    if (writer_) writer_->write(piece);
  }
  // A last piece of text without CR is no line.
  if (reader_.endedInsideLine()) return false;
  if (writer_) writer_->put(kCr);
  return true;
}

bool BagStream::readHead(BagHead& head) {
  head = BagHead{};
  std::string_view line;
  if (!copyHeadLine(line)) return false;
  // The header line is read whole, since its key stands at its end, but only the start of
  // its text is kept.
  BagHeaderDecoder header;
  header.feed(line);
  if (!copyRestOfHeadLine(&header)) return false;
  // The line's CR is the operand of an escape in its last place.
  if (!header.finish(&kCr, head.key, head.headerText)) return false;

  if (!copyHeadLine(line)) return true;
  // The number's two bytes come from at most the line's first four raw bytes; the CR
  // behind the line counts when the line is shorter.
  std::string numberBytes(line.substr(0, kNumberLineHeld));
  const bool whole = !reader_.lineCut();
  if (!copyRestOfHeadLine(nullptr)) return true;
  if (whole && numberBytes.size() < kNumberLineHeld) numberBytes += kCr;
  head.hasNumberLine = true;
  head.firstMessageNumber = decodeMessageNumber(head.key, numberBytes);
  return true;
}

bool BagStream::nextLine(std::string_view& line) {
  line = {};
  return reader_.readCrLineView(line);
}

void BagStream::passLine() {
  if (writer_) reader_.passLine(*writer_);
}

void BagStream::passLinesUntil(const LineStops& stops) {
  if (writer_) reader_.passLinesUntil(stops, *writer_);
}

void BagStream::insertLine(std::string_view bytes) {
  if (writer_) writer_->writeLine(bytes, kCr);
}

bool BagStream::finishOutput() {
  return !writer_ || writer_->flush();
}

TextEnd BagStream::textEnd() {
  if (!reader_.onlyCtrlZBehindText()) {
    return reader_.failed() ? TextEnd::ReadFailed : TextEnd::BytesBehindCtrlZ;
  }
  if (reader_.failed()) return TextEnd::ReadFailed;
  return reader_.endedInsideLine() ? TextEnd::LineWithoutCr : TextEnd::Whole;
}

}  // namespace zem
