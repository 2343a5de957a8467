#include "qbag/bag_stream.h"

namespace zem {

namespace {
constexpr char kCr = '\r';
}  // namespace

BagStream::BagStream(File& input, File* output, size_t bufferSize) : reader_(input, bufferSize) {
  if (output != nullptr) writer_.emplace(*output, bufferSize);
}

BagStream::~BagStream() {
  finishOutput();
}

bool BagStream::readHeadLine(std::string& line) {
  if (reader_.readUntil(kCr, line) != TextReader::LineEnd::Found) {
    line.clear();
    return false;
  }
  // Written before it is decoded, and decoded with its CR behind it.
  line.push_back(kCr);
  if (writer_) writer_->write(line);
  return true;
}

bool BagStream::readHead(BagHead& head) {
  head = BagHead{};
  std::string& line = headLine_;
  if (!readHeadLine(line)) return false;
  if (!decodeBagHeader(line, line.size() - 1, head.key, head.headerText)) return false;
  if (readHeadLine(line)) {
    head.hasNumberLine = true;
    head.firstMessageNumber = decodeMessageNumber(head.key, line);
  }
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
  if (!writer_) return;
  reader_.flushPassed();
  writer_->writeLine(bytes, kCr);
}

bool BagStream::finishOutput() {
  if (!writer_) return true;
  reader_.flushPassed();
  return writer_->flush();
}

TextEnd BagStream::textEnd() {
  // Passed lines still wait in the reader's buffer, which reading behind the Ctrl-Z reuses.
  reader_.flushPassed();
  if (!reader_.onlyCtrlZBehindText()) {
    return reader_.failed() ? TextEnd::ReadFailed : TextEnd::BytesBehindCtrlZ;
  }
  if (reader_.failed()) return TextEnd::ReadFailed;
  return reader_.endedInsideLine() ? TextEnd::LineWithoutCr : TextEnd::Whole;
}

}  // namespace zem
