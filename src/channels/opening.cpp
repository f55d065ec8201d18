#include <cctype>
#include <new>
#include <utility>

#include "channels/data_files.h"
#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {
namespace {

constexpr std::uint16_t kDefaultRecordLength = 512;
// Read and write for all, less the umask: what a file made empty gets.
constexpr std::uint16_t kNewFilePermissions = 0666;
constexpr std::uint16_t kReadWriteBits = 0666;
constexpr std::uint16_t kOwnerWrite = 0200;

// The run opens only "b" and "o"; the other letters are refused by the
// opening rule, which only tests reach.
ChannelMode mode_of(ByteView mode) {
  if (!mode.empty()) {
    switch (std::toupper(static_cast<unsigned char>(mode.front()))) {
      case 'B':
        return ChannelMode::Binary;
      case 'O':
        return ChannelMode::Output;
      default:
        break;  // input, random and append are never opened here
    }
  }
  throw_run_error(ErrorCode::BadFileMode);
}

// Only used to tell whether two channels name one file. A directory that
// cannot be had (empty) leaves the names alone: the run never changes its
// directory, so two names still compare as their full paths would, and the
// identities decide the rest.
std::pmr::string full_path_of(std::pmr::string directory, const std::string& name) {
  std::pmr::string path = std::move(directory);
  if (!path.empty()) path += '/';
  path += name;
  for (char& c : path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return path;
}

// The run gives no record length; a given one is the rule that only tests reach.
std::uint16_t buffer_size_for(ChannelMode mode, int record_length) {
  if (mode == ChannelMode::Binary) return 1;
  if (record_length < 1 || record_length > 0xFFFF) return kDefaultRecordLength;
  return static_cast<std::uint16_t>(record_length);
}

// Output replaces a file's content; binary mode reads it.
OpenFor purpose_of(ChannelMode mode) {
  return mode == ChannelMode::Output ? OpenFor::Replacing : OpenFor::Reading;
}

// Any refusal the tables do not name: binary and output answer differently.
[[noreturn]] void throw_other_refusal(ChannelMode mode) {
  throw_run_error(mode == ChannelMode::Binary ? ErrorCode::PathFileAccessError
                                              : ErrorCode::TooManyFiles);
}

// A refusal that no other try answers, by the opening table.
[[noreturn]] void throw_refusal(ChannelMode mode, const Outcome& answer) {
  if (answer.device_failed()) throw_run_error(failure_code(answer));
  switch (answer.refusal) {
    case Refusal::FileNotFound:
      throw_run_error(ErrorCode::FileNotFound);
    case Refusal::PathNotFound:
      throw_run_error(ErrorCode::PathNotFound);
    case Refusal::AccessDenied:
      throw_run_error(refusal_code(answer));
    default:
      throw_other_refusal(mode);
  }
}

// An opened handle that is closed again unless the channel keeps it, so
// that a refused opening leaves nothing open.
class OpenedHandle {
 public:
  OpenedHandle(Platform& platform, const OpenResult& opened)
      : platform_(platform), opened_(opened) {}
  ~OpenedHandle() {
    if (opened_.handle >= 0) platform_.close(opened_.handle);
  }
  OpenedHandle(const OpenedHandle&) = delete;
  OpenedHandle& operator=(const OpenedHandle&) = delete;

  const FileIdentity& identity() const { return opened_.identity; }
  std::uint16_t permissions() const { return opened_.permissions; }
  std::uint32_t group() const { return opened_.group; }
  bool regular_file() const { return opened_.regular_file; }
  FileHandle release() { return std::exchange(opened_.handle, -1); }

 private:
  Platform& platform_;
  OpenResult opened_;
};

// Binary mode settles for less access, one step at a time: for access denied,
// and on a read-only medium, where the file can still be read.
bool narrower(Access& access) {
  if (access == Access::ReadWrite) {
    access = Access::WriteOnly;
    return true;
  }
  if (access == Access::WriteOnly) {
    access = Access::ReadOnly;
    return true;
  }
  return false;
}

}  // namespace

void DataFiles::open(ByteView mode_string, int number, const std::string& name, int record_length) {
  const ChannelMode mode = mode_of(mode_string);
  const std::pmr::string full_path = full_path_for(name);
  // The run opens channels 1 and 2; other numbers are refused as the rule says.
  if (number < 1 || number > 255) throw_run_error(ErrorCode::BadFileNameOrNumber);
  if (table_.find(number) != nullptr) throw_run_error(ErrorCode::FileAlreadyOpen);

  ChannelTable::Records pending = new_record(number, mode, record_length, full_path);
  ChannelRecord& record = pending.front();
  if (mode == ChannelMode::Output && table_.holds_path(record.full_path)) {
    throw_run_error(ErrorCode::FileAlreadyOpen);
  }
  // Asked before anything is opened or made: without it neither check below
  // could be made.
  const IdentityAnswer console = platform_.console_identity();
  if (!console.outcome.ok()) throw_refusal(mode, console.outcome);
  bool created = false;
  OpenedHandle opened(platform_, open_file(mode, name, created));
  record.truncation_pending = mode == ChannelMode::Output;
  record.identity = opened.identity();
  // Those of the file opened, also where this opening made it: someone
  // else may have made it first, or the open before found nothing for
  // another reason.
  record.permissions = opened.permissions();
  record.group = opened.group();
  record.position_follows_requests = opened.regular_file();
  if (opened.regular_file()) record.handle_position = 0;
  if (mode == ChannelMode::Output && reaches_an_open_file(record, console.identity)) {
    // Another name of a file already open, through a link, a mount or an
    // overlay: its first write-out would cut the file that is being read,
    // or the console output would land among the converted bytes.
    throw_run_error(ErrorCode::FileAlreadyOpen);
  }
  // Bytes read ahead would hide what the program itself writes into the
  // file: its console output, when standard output may be that file.
  if (mode == ChannelMode::Binary) {
    record.read_ahead.enabled = !may_be_one_file(record.identity, console.identity);
  }
  record.handle = opened.release();
  table_.admit(pending);
}

// The file standard output writes to counts as open too.
bool DataFiles::reaches_an_open_file(const ChannelRecord& record, const FileIdentity& console) {
  for (const ChannelRecord& other : table_) {
    if (may_be_one_file(other.identity, record.identity)) return true;
  }
  return may_be_one_file(console, record.identity);
}

std::pmr::string DataFiles::full_path_for(const std::string& name) {
  try {
    return full_path_of(platform_.current_directory(), name);
  } catch (const std::bad_alloc&) {
    throw_run_error(ErrorCode::OutOfMemory);
  }
}

ChannelTable::Records DataFiles::new_record(int number, ChannelMode mode, int record_length,
                                            std::string_view full_path) {
  try {
    return table_.make_record(number, mode, buffer_size_for(mode, record_length), full_path);
  } catch (const std::bad_alloc&) {
    throw_run_error(ErrorCode::OutOfMemory);
  }
}

OpenResult DataFiles::open_file(ChannelMode mode, const std::string& name, bool& created) {
  const Access widest = mode == ChannelMode::Binary ? Access::ReadWrite : Access::WriteOnly;
  Access access = widest;
  for (;;) {
    const OpenResult answer = platform_.open(name, access, purpose_of(mode));
    if (answer.outcome.ok()) return answer;
    if (answer.outcome.fault == DeviceFault::WriteProtected && mode == ChannelMode::Binary &&
        narrower(access)) {
      continue;
    }
    if (answer.outcome.device_failed()) throw_run_error(failure_code(answer.outcome));
    switch (answer.outcome.refusal) {
      case Refusal::FileNotFound:
        if (created) throw_run_error(ErrorCode::FileNotFound);
        create_file(mode, name);
        created = true;
        // What refused the wider access is gone: the file made here is
        // opened as any other would be.
        access = widest;
        break;
      case Refusal::PathNotFound:
        if (created) throw_other_refusal(mode);
        throw_run_error(ErrorCode::PathNotFound);
      case Refusal::AccessDenied:
        if (mode != ChannelMode::Binary || !narrower(access)) {
          throw_run_error(refusal_code(answer.outcome));
        }
        break;
      default:
        throw_other_refusal(mode);
    }
  }
}

// The file a new output file is converted from, if one is open.
const ChannelRecord* DataFiles::converted_from(ChannelMode mode) {
  if (mode != ChannelMode::Output) return nullptr;
  for (const ChannelRecord& record : table_) {
    if (record.mode == ChannelMode::Binary) return &record;
  }
  return nullptr;
}

// A new output file is no more open than the file it is converted from: it
// takes that file's read and write bits, as a copy does, for that file's
// group. The owner may always write it, or the opening that follows could
// not.
void DataFiles::create_file(ChannelMode mode, const std::string& name) {
  const ChannelRecord* source = converted_from(mode);
  const Outcome answer =
      source == nullptr
          ? platform_.create(name, purpose_of(mode), kNewFilePermissions, std::nullopt)
          : platform_.create(name, purpose_of(mode),
                             (source->permissions & kReadWriteBits) | kOwnerWrite, source->group);
  if (answer.ok()) return;
  if (answer.device_failed()) throw_run_error(failure_code(answer));
  switch (answer.refusal) {
    case Refusal::AccessDenied:
      if (answer.reason == RefusalReason::None ||
          answer.reason == RefusalReason::NoDirectoryEntry) {
        throw_run_error(ErrorCode::TooManyFiles);
      }
      throw_run_error(ErrorCode::PathFileAccessError);
    case Refusal::FileNotFound:
      throw_run_error(ErrorCode::FileNotFound);
    default:
      throw_other_refusal(mode);
  }
}

}  // namespace xmsg
