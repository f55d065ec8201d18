#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome_printing.h"
#include "platform/platform.h"

namespace xmsg::testing {

// Memory that can be told to run out, for good or for one allocation.
class FaultyMemory : public std::pmr::memory_resource {
 public:
  bool exhausted = false;
  int fail_allocation = -1;  // the index of one allocation to refuse
  int allocations = 0;
  int live = 0;
  std::function<void()> on_allocate;  // lets the platform log it in order

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

struct FakeFile {
  std::string data;
  bool directory = false;
  bool read_only = false;
  std::uint16_t permissions = 0644;
  // Reads past the data see zero bytes up to this size (a huge sparse file).
  std::int64_t sparse_size = 0;
  // A device or FIFO where false: its position may move by other means.
  bool regular = true;
};

enum class Op { Open, Create, Seek, Read, Write, Cut, Close, ConsoleWrite, KeyRead, Allocate };
const char* op_name(Op op);

struct Request {
  std::size_t index = 0;
  Op op = Op::Open;
  std::string name;
  FileHandle handle = -1;
  Access access = Access::ReadWrite;
  std::int64_t offset = 0;
  std::size_t count = 0;
  // What came of it.
  bool failed = false;
  std::size_t moved = 0;   // bytes read or written
  FileHandle opened = -1;  // the handle an open gave
  std::string bytes{};     // what a write took, to a file or the console
  OpenFor purpose = OpenFor::Reading;
  std::uint16_t permissions = 0;  // that a create asked for
  bool operator==(const Request&) const = default;
};
void PrintTo(const Request& request, std::ostream* out);

// What a fault script answers instead of the file system: a refusal or
// device failure, or a transfer cut short to `count` bytes.
struct Answer {
  Outcome outcome;
  std::optional<std::size_t> count = std::nullopt;
};

// An in-memory file system and console whose every request is logged and can
// be answered with any refusal, short count or device failure.
class FakePlatform : public Platform {
 public:
  FakePlatform();

  // Files, by name in the current directory.
  std::map<std::string, std::shared_ptr<FakeFile>> files;
  std::string directory = "/home/user/data";
  void put_file(const std::string& name, std::string data);
  std::string contents(const std::string& name) const;
  bool exists(const std::string& name) const { return files.count(name) != 0; }
  void link(const std::string& existing, const std::string& alias) {
    files[alias] = files.at(existing);
  }

  // Fault scripts: queued answers for the next requests of one kind, then the
  // general hook, which may answer any request.
  void answer_next(Op op, Answer answer) { queued_[op].push_back(answer); }
  void answer_next(Op op, Outcome outcome) { answer_next(op, Answer{outcome, std::nullopt}); }
  std::function<std::optional<Answer>(const Request&)> hook;

  std::vector<Request> requests;
  std::vector<Request> requests_of(Op op) const;
  std::size_t open_handles() const { return handles_.size(); }
  int closes_of(FileHandle handle) const;

  FaultyMemory memory_resource;
  // Whether the start could set aside the memory a failure is raised in.
  bool memory_for_failures = true;

  // Console.
  bool stdin_terminal = false;
  bool stdout_terminal = false;
  int columns = 80;
  std::string console;
  // The file that standard output writes to; none when empty.
  std::string console_file;
  // How asking for that file's identity is answered, when not granted.
  Outcome console_identity_answer = Outcome::granted();
  std::size_t width_queries = 0;
  // Outside a run: what standard error was given, and the system's words
  // with which writing or closing standard output fails (it does not when
  // empty). A write that fails takes nothing.
  std::string error_output;
  std::string output_write_fails_with;
  std::string output_close_fails_with;

  // Keyboard and process, in the order they happened.
  std::vector<std::string> events;

  OpenResult open(const std::string& name, Access access, OpenFor purpose) override;
  Outcome create(const std::string& name, OpenFor purpose, std::uint16_t permissions,
                 std::optional<std::uint32_t> group) override;
  Outcome seek(FileHandle handle, std::int64_t offset) override;
  Transfer read(FileHandle handle, void* into, std::size_t count) override;
  Outcome cut(FileHandle handle) override;
  Outcome close(FileHandle handle) override;
  std::pmr::string current_directory() override {
    return std::pmr::string(directory, &memory_resource);
  }
  std::pmr::memory_resource& memory() override { return memory_resource; }
  bool has_memory_for_failures() override { return memory_for_failures; }

  bool stdin_is_terminal() override { return stdin_terminal; }
  bool stdout_is_terminal() override { return stdout_terminal; }
  int terminal_columns() override;
  IdentityAnswer console_identity() override;
  std::string_view write_standard(StandardHandle handle, std::string_view bytes) override;
  std::string_view close_standard_output() override;
  void mute_terminal() override { events.push_back("mute terminal"); }
  void unmute_terminal() override { events.push_back("unmute terminal"); }

  void pause_briefly() override { events.push_back("pause"); }
  void discard_typed_keys() override { events.push_back("discard keys"); }
  void read_one_key() override;
  void prepare_process() override { events.push_back("prepare"); }
  void break_keys_off() override { events.push_back("break off"); }

 protected:
  Transfer write_by_call(FileHandle handle, const void* from, std::size_t count) override;
  Outcome write_console_by_call(const void* from, std::size_t count) override;

 private:
  struct OpenFile {
    std::shared_ptr<FakeFile> file;
    Access access;
    std::int64_t position = 0;
  };

  std::size_t log(Request request);
  Request& at(std::size_t index) { return requests[index]; }
  std::optional<Answer> scripted(const Request& request);
  OpenResult open_file(const Request& request);
  Transfer read_file(const Request& request, void* into);
  Transfer write_file(const Request& request, const void* from);
  OpenFile* handle_of(FileHandle handle);

  std::map<Op, std::deque<Answer>> queued_;
  std::map<FileHandle, OpenFile> handles_;
  std::map<FileHandle, int> closes_;
  FileHandle next_handle_ = 3;
};

}  // namespace xmsg::testing
