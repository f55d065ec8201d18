#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/terminal_modes.h"
#include "platform/write_request.h"

namespace xmsg {

// Access asked for when an existing file is opened.
enum class Access : std::uint8_t { ReadWrite, WriteOnly, ReadOnly };

// What an existing file is opened for: its content read, or replaced by the
// run's own output.
enum class OpenFor : std::uint8_t { Reading, Replacing };

// What kind of "no" the system gave to a request.
enum class Refusal : std::uint8_t {
  None,
  FileNotFound,
  PathNotFound,
  AccessDenied,
  Other,  // anything else: no free handle, a bad handle, ...
};

// The extra reason the system may attach to a refusal.
enum class RefusalReason : std::uint8_t {
  None,
  SharingViolation,
  LockViolation,
  NoDirectoryEntry,
  Protection,  // access rights forbid it
};

// A hardware-level failure noticed while a request was served.
enum class DeviceFault : std::uint8_t {
  None,
  WriteProtected,
  UnknownUnit,
  DriveNotReady,
  UnknownMedium,
  Other,  // data error, seek error, general failure
  // A printer out of paper, a write fault and a character device that is not
  // ready have no Linux error of their own: they come as Other.
};

// The answer to one request: granted, refused, or failed at the device.
// Four bytes, so that a granted one is a zeroed register: the compiler built
// the three alone with two narrow stores and a wider load, which the
// processor cannot forward, after every write.
struct alignas(4) Outcome {
  Refusal refusal = Refusal::None;
  RefusalReason reason = RefusalReason::None;
  DeviceFault fault = DeviceFault::None;

  bool ok() const { return refusal == Refusal::None && fault == DeviceFault::None; }
  bool device_failed() const { return fault != DeviceFault::None; }
  bool operator==(const Outcome&) const = default;
  static Outcome granted() { return {}; }
  static Outcome refused(Refusal r, RefusalReason why = RefusalReason::None) { return {r, why}; }
  static Outcome device(DeviceFault f) { return {Refusal::None, RefusalReason::None, f}; }
};

using FileHandle = int;

enum class StandardHandle : std::uint8_t { Output, Error };

// An open's answer, with the identity of the file opened, its permission
// bits (07777) and group, and whether it is a regular file. The permission
// bits: for a file opened for reading with an extended ACL, its group bits
// no more than the ACL's owning group entry, its other bits no more than
// `other`, both no more than any named user's or group's entry (as the mask
// limits each), and only the owner's where the ACL cannot be read. A granted open always has
// identity and bits: an open whose handle cannot tell them is refused, by the error that kept them,
// and its handle closed. The handle is the run's alone: its file position starts at the start of
// the file, and no other process shares it (a reopen of the file by another process, also through
// /proc, gets a position of its own). A regular file's position then moves only by the handle's own
// seeks, reads and writes, a read moving it on by the bytes it delivered.
struct OpenResult {
  Outcome outcome;
  FileHandle handle = -1;
  FileIdentity identity{};
  std::uint16_t permissions = 0;
  std::uint32_t group = 0;  // the file's group id
  bool regular_file = false;
};

// The identity of a file a handle writes to, or why it could not be had.
struct IdentityAnswer {
  Outcome outcome;
  FileIdentity identity{};
};

// A request that moves bytes: its outcome and how many bytes it moved.
struct Transfer {
  Outcome outcome;
  std::size_t count = 0;
};

// The real platform's writes, which it makes in the caller's own code (see
// Platform::write): the first request in line, and what follows a request
// that did not take all in the cold functions after it.
namespace linux_writes {

[[gnu::cold]] Transfer write_not_granted(FileHandle handle, const void* from, std::size_t count,
                                         int error);
[[gnu::cold]] Outcome console_rest(const char* from, std::size_t count, long first);

inline Transfer write_file(FileHandle handle, const void* from, std::size_t count) {
  const long n = write_request(handle, from, count);
  if (n >= 0) [[likely]] {
    return {Outcome::granted(), static_cast<std::size_t>(n)};
  }
  return write_not_granted(handle, from, count, static_cast<int>(-n));
}

// Each console write is a point where a signal waiting on the terminal's
// modes may act.
inline Outcome write_console(const void* from, std::size_t count) {
  terminal_modes::at_safe_point();
  if (count == 0) return Outcome::granted();
  const long n = write_request(1, from, count);
  if (n == static_cast<long>(count)) [[likely]] {
    return Outcome::granted();
  }
  return console_rest(static_cast<const char*>(from), count, n);
}

}  // namespace linux_writes

// Every service of the operating system the program uses, and nothing else.
// The real one talks to Linux; tests script a fake that can refuse anything.
class Platform {
 public:
  virtual ~Platform() = default;

  // Files. Names are relative to the current directory.
  //
  // Asking for write access to a file that no user may write (no write bit at
  // all) is refused as access denied, also for root. Asking for it on a
  // read-only medium is a device failure: write-protected. Opening and
  // creating never wait: a FIFO that no one reads refuses write access. In a
  // shared sticky directory (/tmp), on every step of the way, a symbolic link
  // of another user's is not followed; and a regular file or FIFO of another
  // user's is not opened for replacing: both are access denied. A sticky
  // directory that its group may write counts as shared too. A file opened
  // for reading reports the permission bits its ACL leaves (see OpenResult).
  virtual OpenResult open(const std::string& name, Access access, OpenFor purpose) = 0;
  // Makes an empty file with the permission bits given (less the umask, but
  // for replacing never the owner's write bit), leaving an existing one as
  // it is. For replacing, an existing file is judged as open judges it, and
  // a new one is made anew, never taken over; the new one then has exactly
  // those bits and no ACL of its own (none inherited from the directory),
  // and where it does not take `group` (a setgid directory gives its own),
  // its group and other bits are both cut to what the bits give group and
  // other alike. Where that cannot be done, the create is refused.
  virtual Outcome create(const std::string& name, OpenFor purpose, std::uint16_t permissions,
                         std::optional<std::uint32_t> group) = 0;
  virtual Outcome seek(FileHandle handle, std::int64_t offset) = 0;
  // A count below the one asked for is the end of the file, never a failure.
  virtual Transfer read(FileHandle handle, void* into, std::size_t count) = 0;
  // A full disk or a file-size limit is a granted write of fewer bytes (none
  // at all when the block starts at the limit), not a refusal.
  Transfer write(FileHandle handle, const void* from, std::size_t count) {
    if (writes_ == Writes::InLine) return linux_writes::write_file(handle, from, count);
    return write_by_call(handle, from, count);
  }
  virtual Outcome cut(FileHandle handle) = 0;  // truncate at the current position
  // The handle is gone afterwards even when closing reports a failure.
  virtual Outcome close(FileHandle handle) = 0;
  // Empty when it cannot be had. Allocated from memory(): may throw
  // std::bad_alloc.
  virtual std::pmr::string current_directory() = 0;

  // Where channel records and paths are allocated, so running out of memory
  // can be staged.
  virtual std::pmr::memory_resource& memory() = 0;
  // Whether prepare_process could set aside the little memory that raising
  // a failure takes. Without it any failure would end the process with no
  // report at all.
  virtual bool has_memory_for_failures() = 0;

  // Console.
  virtual bool stdin_is_terminal() = 0;
  virtual bool stdout_is_terminal() = 0;
  // The terminal's width in columns; 0 when it does not say.
  virtual int terminal_columns() = 0;
  // The file standard output writes to, to tell whether it is a data file;
  // a refusal where that cannot be had.
  virtual IdentityAnswer console_identity() = 0;
  // Writes to standard output. A full device, a closed pipe and the like are
  // refusals; a failing device (EIO) is a device failure.
  Outcome write_console(const void* from, std::size_t count) {
    if (writes_ == Writes::InLine) return linux_writes::write_console(from, count);
    return write_console_by_call(from, count);
  }
  // Outside a run, for the answers to the command line: all the bytes
  // written to standard output or error, and standard output closed, so
  // that a failure that shows only then is told too. Each answers what
  // stopped it in the system's own words, empty when nothing did; a write
  // that takes nothing stops it without a word.
  virtual std::string_view write_standard(StandardHandle handle, std::string_view bytes) = 0;
  virtual std::string_view close_standard_output() = 0;
  // While a run draws on the terminal, typed keys are not echoed and the
  // break keys do not flush them: they stay queued for the next program.
  // Flow control stays as found. The terminal stays muted through the key
  // wait. What muting changed is put back by unmute_terminal, before any
  // signal that ends the process takes effect, and for the time the process
  // is stopped (a stop throws the keys typed unseen away); it is muted again
  // once continued in the foreground. The modes are touched only in the
  // foreground.
  virtual void mute_terminal() = 0;
  virtual void unmute_terminal() = 0;

  // Keyboard, for the wait before the program ends. Allocate nothing.
  virtual void pause_briefly() = 0;
  virtual void discard_typed_keys() = 0;
  virtual void read_one_key() = 0;

  // The process. prepare_process comes first of all: it opens /dev/null on
  // any of standard input, output and error that is closed, so that no data
  // file can take their place, and makes a file-size limit and a closed pipe
  // answer as failed writes instead of ending the process.
  virtual void prepare_process() = 0;
  // Ctrl-C and Ctrl-\ are ignored from here until the process ends.
  virtual void break_keys_off() = 0;

 protected:
  // The real platform's writes of data files and of the console are made
  // in line, in the loop that prints, with no frame to return from after
  // the request (see write_request): one a block and one a dot, they are
  // the run's requests, and three such frames more made a run 4 % slower.
  // Any other platform (the tests' fakes) serves them by call.
  enum class Writes : std::uint8_t { InLine, ByCall };
  explicit Platform(Writes writes) : writes_(writes) {}

  // The writes of a platform that serves them by call, as write and
  // write_console say.
  virtual Transfer write_by_call(FileHandle handle, const void* from, std::size_t count) = 0;
  virtual Outcome write_console_by_call(const void* from, std::size_t count) = 0;

 private:
  Writes writes_;
};

}  // namespace xmsg
