#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>

namespace xmsg {

// Access asked for when an existing file is opened.
enum class Access : std::uint8_t { ReadWrite, WriteOnly, ReadOnly };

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
  Protection,  // access rights or a read-only medium forbid it
};

// A hardware-level failure noticed while a request was served.
enum class DeviceFault : std::uint8_t {
  None,
  WriteProtected,
  UnknownUnit,
  OutOfPaper,
  WriteFault,
  DriveNotReady,
  UnknownMedium,
  CharDeviceNotReady,
  Other,  // data error, seek error, general failure
};

// The answer to one request: granted, refused, or failed at the device.
struct Outcome {
  Refusal refusal = Refusal::None;
  RefusalReason reason = RefusalReason::None;
  DeviceFault fault = DeviceFault::None;

  bool ok() const { return refusal == Refusal::None && fault == DeviceFault::None; }
  static Outcome granted() { return {}; }
  static Outcome refused(Refusal r, RefusalReason why = RefusalReason::None) { return {r, why}; }
  static Outcome device(DeviceFault f) { return {Refusal::None, RefusalReason::None, f}; }
};

using FileHandle = int;

struct OpenResult {
  Outcome outcome;
  FileHandle handle = -1;
};

// A request that moves bytes: its outcome and how many bytes it moved.
struct Transfer {
  Outcome outcome;
  std::size_t count = 0;
};

// Device and inode, to tell whether two handles name one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct CursorPosition {
  int row = 0;     // 0-based
  int column = 0;  // 0-based
};

// The console geometry learned once at start.
struct TerminalGeometry {
  int columns = 80;
  int rows = 0;  // 0 when unknown
  std::optional<CursorPosition> cursor;
};

// Every service of the operating system the program uses, and nothing else.
// The real one talks to Linux; tests script a fake that can refuse anything.
class Platform {
 public:
  virtual ~Platform() = default;

  // Files. Names are relative to the current directory.
  virtual OpenResult open(const std::string& name, Access access) = 0;
  virtual Outcome create(const std::string& name) = 0;
  virtual Outcome seek(FileHandle handle, std::int64_t offset) = 0;
  virtual Transfer read(FileHandle handle, void* into, std::size_t count) = 0;
  virtual Transfer write(FileHandle handle, const void* from, std::size_t count) = 0;
  virtual Outcome cut(FileHandle handle) = 0;  // truncate at the current position
  virtual Outcome close(FileHandle handle) = 0;
  virtual std::optional<FileIdentity> identity(FileHandle handle) = 0;
  virtual std::string current_directory() = 0;  // empty when it cannot be had

  // Where channel records are allocated, so running out of memory can be staged.
  virtual std::pmr::memory_resource& memory() = 0;

  // Console.
  virtual bool stdin_is_terminal() = 0;
  virtual bool stdout_is_terminal() = 0;
  virtual TerminalGeometry terminal_geometry() = 0;
  // Writes to standard output; whether it got there is not the caller's concern.
  virtual void write_console(const void* from, std::size_t count) = 0;

  // Keyboard, for the wait before the program ends.
  virtual void pause_briefly() = 0;
  virtual void discard_typed_keys() = 0;
  virtual void read_one_key() = 0;

  // Break keys (Ctrl-C, Ctrl-\) and the process.
  virtual void prepare_process() = 0;  // device failures answer at once
  virtual void break_keys_off() = 0;
  virtual void break_keys_restore() = 0;
};

}  // namespace xmsg
