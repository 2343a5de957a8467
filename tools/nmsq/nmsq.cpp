#include "nmsq/nmsq.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "io/replacement_file.h"
#include "nmsq/squeeze.h"
#include "platform/dos_rules.h"

namespace zem {
namespace {

// Reads the input, and stops the codec at the next piece once an interrupt has come.
class FileSource : public ByteSource {
 public:
  FileSource(HostSystem& host, File& file) : host_(host), file_(file) {}
  int64_t read(uint8_t* data, size_t size) override {
    if (host_.pendingInterrupt() != 0) return -1;
    return file_.read(data, size);
  }

 private:
  HostSystem& host_;
  File& file_;
};

// The message for a job that an interrupt stopped: OUT is as it was.
bool interrupted(HostSystem& host, std::string_view outName, std::string& error) {
  if (host.pendingInterrupt() == 0) return false;
  error = "interrupted; " + inQuotes(outName) + " is left as it was";
  return true;
}

class FileSink : public ByteSink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  bool write(const uint8_t* data, size_t size) override { return file_.write(data, size); }

 private:
  File& file_;
};

// The temporary that becomes OUT, beside it. Its name is no 8.3 name, so that no DOS search
// reports it (nor packs what a killed run left), and holds no letter, so that no other
// spelling of it can exist and making it needs no read of the directory for one: in a "$"
// of thousands of Q bags that read would cost more than the squeeze.
constexpr const char* kTemporaryName = "$$$$$$$$$.$$$";

class PendingOutput {
 public:
  PendingOutput(FileSystem& files, std::string_view outName)
      : outName_(outName),
        replacement_(files, outName_, joinDosPath(dosDirectoryPart(outName_), kTemporaryName)) {}

  bool create() { return replacement_.create(); }
  File& file() { return replacement_.file(); }

  // Closes the temporary, checking that every byte reached it, and puts it in OUT's place.
  bool commit(std::string& error) {
    if (replacement_.commit()) return true;
    const char* verb =
        replacement_.failedStep() == ReplacementFile::Step::Close ? "write" : "replace";
    error = std::string("cannot ") + verb + " " + inQuotes(outName_) + ": " +
            describeIoError(replacement_.lastError());
    return false;
  }

 private:
  std::string outName_;
  ReplacementFile replacement_;
};

// The message for a failure of the codec: `input` is read, `output` written.
std::string codecError(const char* verb, std::string_view inName, File& input,
                       std::string_view outName, File& output, SqueezeStatus status) {
  switch (status) {
    case SqueezeStatus::ReadFailed:
      return "cannot read " + inQuotes(inName) + ": " + describeIoError(input.lastError());
    case SqueezeStatus::WriteFailed:
      return "cannot write " + inQuotes(outName) + ": " + describeIoError(output.lastError());
    default:
      return std::string("cannot ") + verb + " " + inQuotes(inName) + ": " +
             describeSqueezeStatus(status);
  }
}

std::unique_ptr<File> openInput(FileSystem& files, std::string_view name, std::string& error) {
  std::unique_ptr<File> file = files.open(name, OpenMode::Read, ShareMode::DenyNone);
  if (!file) error = "cannot open " + inQuotes(name) + ": " + describeIoError(files.lastError());
  return file;
}

bool createOutput(FileSystem& files, PendingOutput& output, std::string_view outName,
                  std::string& error) {
  if (output.create()) return true;
  error = "cannot create " + inQuotes(outName) + ": " + describeIoError(files.lastError());
  return false;
}

bool unsqueezeFile(Platform& platform, std::string_view bagName, std::string_view outName,
                   std::string& error) {
  std::unique_ptr<File> bag = openInput(platform, bagName, error);
  if (!bag) return false;
  PendingOutput output(platform, outName);
  if (!createOutput(platform, output, outName, error)) return false;
  FileSource source(platform, *bag);
  FileSink sink(output.file());
  UnsqueezeResult result = unsqueeze(source, sink);
  if (interrupted(platform, outName, error)) return false;
  if (result.status != SqueezeStatus::Ok) {
    error = codecError("unsqueeze", bagName, *bag, outName, output.file(), result.status);
    return false;
  }
  return output.commit(error);
}

bool squeezeFile(Platform& platform, std::string_view inName, std::string_view outName,
                 std::string& error) {
  Squeezer squeezer;
  {
    std::unique_ptr<File> input = openInput(platform, inName, error);
    if (!input) return false;
    FileSource source(platform, *input);
    if (squeezer.countFrom(source) != SqueezeStatus::Ok) {
      if (!interrupted(platform, outName, error)) {
        error = "cannot read " + inQuotes(inName) + ": " + describeIoError(input->lastError());
      }
      return false;
    }
  }
  PendingOutput output(platform, outName);
  if (!createOutput(platform, output, outName, error)) return false;
  std::unique_ptr<File> input = openInput(platform, inName, error);
  if (!input) return false;
  FileSource source(platform, *input);
  FileSink sink(output.file());
  SqueezeStatus status = squeezer.writeSqueezed(source, storedNameFor(inName), sink);
  if (interrupted(platform, outName, error)) return false;
  if (status != SqueezeStatus::Ok) {
    error = codecError("squeeze", inName, *input, outName, output.file(), status);
    return false;
  }
  return output.commit(error);
}

}  // namespace

bool runNmsq(Platform& platform, const std::vector<std::string>& args, std::string& error) {
  if (args.size() == 3 && (args[0] == "U" || args[0] == "u")) {
    return unsqueezeFile(platform, args[1], args[2], error);
  }
  if (args.size() == 3 && (args[0] == "S" || args[0] == "s")) {
    return squeezeFile(platform, args[1], args[2], error);
  }
  error = "bad command line, usage: NMSQ.EXE U BAG OUT or NMSQ.EXE S IN OUT";
  return false;
}

}  // namespace zem
