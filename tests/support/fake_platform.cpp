/*
 * Plays the operating system in memory: named files in one map, open handles in another, console
 * output in a string. A file or console request is logged first, then put to scripted(), which may
 * refuse it or cut it short, and only then carried out; the result goes back into the logged entry
 * through its index. Allocations from memory_resource enter the same log, so a test can see their
 * order among the other requests. Keyboard, process and standard output steps go to `events`
 * instead.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

namespace xmsg::testing {

void* FaultyMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  // Called before the refusal is decided, so a refused allocation is logged too.
  if (on_allocate) on_allocate();
  const int index = allocations++;
  // Indexes start at 0, so the default of -1 refuses nothing. A refused allocation still uses up
  // its index but never counts as live.
  if (exhausted || index == fail_allocation) throw std::bad_alloc();
  ++live;
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void FaultyMemory::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  --live;
  std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

void PrintTo(const Request& r, std::ostream* out) {
  *out << "#" << r.index << " " << op_name(r.op) << " " << r.name << " handle " << r.handle
       << " offset " << r.offset << " count " << r.count << (r.failed ? " failed" : "") << " moved "
       << r.moved << " opened " << r.opened << " bytes " << r.bytes.size();
}

const char* op_name(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Create:
      return "create";
    case Op::Seek:
      return "seek";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::Cut:
      return "cut";
    case Op::Close:
      return "close";
    case Op::ConsoleWrite:
      return "console write";
    case Op::KeyRead:
      return "key read";
    case Op::Allocate:
      return "allocate";
  }
  return "?";
}

FakePlatform::FakePlatform() : Platform(Writes::ByCall) {
  // The callback holds this object's address, so the platform has to stay where it was built for
  // as long as its memory is used.
  memory_resource.on_allocate = [this] { log({0, Op::Allocate, ""}); };
}

void FakePlatform::read_one_key() {
  const std::size_t index = log({0, Op::KeyRead, "", 0});
  // A failed read ends the wait as a key would: nothing depends on the key.
  at(index).failed = scripted(requests[index]).has_value();
  events.push_back("read key");
}

// Puts a new file object under the name instead of changing the old one: handles already open, and
// other names linked to the old object, keep the old data.
void FakePlatform::put_file(const std::string& name, std::string data) {
  auto file = std::make_shared<FakeFile>();
  file->data = std::move(data);
  files[name] = file;
}

// A missing file and an empty one both give an empty string; exists() tells them apart.
std::string FakePlatform::contents(const std::string& name) const {
  const auto found = files.find(name);
  return found == files.end() ? std::string() : found->second->data;
}

std::vector<Request> FakePlatform::requests_of(Op op) const {
  std::vector<Request> matching;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(matching),
               [op](const Request& r) { return r.op == op; });
  return matching;
}

// Counts attempts, including failed closes and unknown handles. Handle numbers are not used twice,
// so a count of 2 means the same open was closed twice.
int FakePlatform::closes_of(FileHandle handle) const {
  const auto found = closes_.find(handle);
  return found == closes_.end() ? 0 : found->second;
}

// Returns an index because a reference into the vector would not survive its growth at a later
// request.
std::size_t FakePlatform::log(Request request) {
  request.index = requests.size();
  requests.push_back(request);
  return request.index;
}

// A queued answer is used once and comes before the hook, which sees just the requests that found
// their queue empty. No answer means the request goes on against the in-memory files.
std::optional<Answer> FakePlatform::scripted(const Request& request) {
  auto& queue = queued_[request.op];
  if (!queue.empty()) {
    const Answer answer = queue.front();
    queue.pop_front();
    return answer;
  }
  if (hook) return hook(request);
  return std::nullopt;
}

FakePlatform::OpenFile* FakePlatform::handle_of(FileHandle handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

OpenResult FakePlatform::open(const std::string& name, Access access, OpenFor purpose) {
  Request request{0, Op::Open, name, -1, access};
  request.purpose = purpose;
  const std::size_t index = log(request);
  const OpenResult result = open_file(requests[index]);
  at(index).failed = !result.outcome.ok();
  at(index).opened = result.handle;
  return result;
}

OpenResult FakePlatform::open_file(const Request& request) {
  const std::string& name = request.name;
  const Access access = request.access;
  // Only a refusal stops the open. A granted answer falls through to the normal lookup, so it
  // cannot make a missing file open.
  if (const auto answer = scripted(request); answer && !answer->outcome.ok()) {
    return {answer->outcome};
  }
  const auto found = files.find(name);
  if (found == files.end()) return {Outcome::refused(Refusal::FileNotFound)};
  const FakeFile& file = *found->second;
  // A directory is refused for every access, a read-only file for anything but ReadOnly, ReadWrite
  // included.
  if (file.directory || (file.read_only && access != Access::ReadOnly)) {
    return {Outcome::refused(Refusal::AccessDenied)};
  }
  // Taken only once the open is sure to succeed, so refused opens leave no holes in the numbering:
  // the first handle is 3, the next 4.
  const FileHandle handle = next_handle_++;
  // The handle shares ownership of the file, so it stays usable after its name is replaced or
  // erased in `files`.
  handles_[handle] = OpenFile{found->second, access};
  // The identity is built from the file object's address, so two names joined by link() give equal
  // identities.
  return {Outcome::granted(),
          handle,
          FileIdentity{1, reinterpret_cast<std::uintptr_t>(found->second.get())},
          file.permissions,
          0,
          file.regular && !file.directory};
}

Outcome FakePlatform::create(const std::string& name, OpenFor purpose, std::uint16_t permissions,
                             std::optional<std::uint32_t> /*group*/) {
  Request request{0, Op::Create, name};
  request.purpose = purpose;
  request.permissions = permissions;
  const std::size_t index = log(request);
  if (const auto answer = scripted(requests[index]); answer && !answer->outcome.ok()) {
    at(index).failed = true;
    return answer->outcome;
  }
  // An existing file keeps its data and permissions, and the create is still granted; emptying it
  // takes a cut.
  if (!exists(name)) {
    files[name] = std::make_shared<FakeFile>();
    files[name]->permissions = permissions;
  }
  return Outcome::granted();
}

Outcome FakePlatform::seek(FileHandle handle, std::int64_t offset) {
  const std::size_t index = log({0, Op::Seek, "", handle, Access::ReadWrite, offset});
  Outcome outcome = Outcome::granted();
  OpenFile* open = handle_of(handle);
  if (const auto answer = scripted(requests[index]); answer && !answer->outcome.ok()) {
    outcome = answer->outcome;
  } else if (open == nullptr || offset < 0) {
    outcome = Outcome::refused(Refusal::Other);
  } else {
    // Any offset from 0 up is accepted, even past the end: a read there moves 0 bytes, and a write
    // fills the gap with zeros.
    open->position = offset;
  }
  at(index).failed = !outcome.ok();
  return outcome;
}

Transfer FakePlatform::read(FileHandle handle, void* into, std::size_t count) {
  const std::size_t index = log({0, Op::Read, "", handle, Access::ReadWrite, 0, count});
  const Transfer result = read_file(requests[index], into);
  at(index).failed = !result.outcome.ok();
  at(index).moved = result.count;
  return result;
}

Transfer FakePlatform::read_file(const Request& request, void* into) {
  const FileHandle handle = request.handle;
  const std::size_t count = request.count;
  const auto answer = scripted(request);
  if (answer && !answer->outcome.ok()) return {answer->outcome};
  OpenFile* open = handle_of(handle);
  if (open == nullptr || open->access == Access::WriteOnly) {
    return {Outcome::refused(Refusal::AccessDenied)};
  }
  const FakeFile& file = *open->file;
  const std::int64_t size = std::max<std::int64_t>(file.data.size(), file.sparse_size);
  // Size 10, position 7 and count 8 give 3 bytes. A position past the end makes the difference
  // negative, which clamps to 0: a granted transfer of nothing, as at end of file.
  std::size_t n =
      static_cast<std::size_t>(std::clamp<std::int64_t>(size - open->position, 0, count));
  // A scripted count can only shorten the transfer: 5 where 3 bytes are left still gives 3.
  if (answer && answer->count) n = std::min(n, *answer->count);
  auto* out = static_cast<char*>(into);
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(open->position) + i;
    // Past the real data but within sparse_size the bytes are made up here, so a huge file needs
    // no storage.
    out[i] = at < file.data.size() ? file.data[at] : '\0';
  }
  open->position += static_cast<std::int64_t>(n);
  return {Outcome::granted(), n};
}

Transfer FakePlatform::write_by_call(FileHandle handle, const void* from, std::size_t count) {
  const std::size_t index = log({0, Op::Write, "", handle, Access::ReadWrite, 0, count});
  const Transfer result = write_file(requests[index], from);
  at(index).failed = !result.outcome.ok();
  at(index).moved = result.count;
  return result;
}

Transfer FakePlatform::write_file(const Request& request, const void* from) {
  const FileHandle handle = request.handle;
  const std::size_t count = request.count;
  const auto answer = scripted(request);
  if (answer && !answer->outcome.ok()) return {answer->outcome};
  OpenFile* open = handle_of(handle);
  if (open == nullptr || open->access == Access::ReadOnly) {
    return {Outcome::refused(Refusal::AccessDenied)};
  }
  std::size_t n = count;
  if (answer && answer->count) n = std::min(n, *answer->count);
  std::string& data = open->file->data;
  const auto at = static_cast<std::size_t>(open->position);
  // Growing fills with zeros: 4 bytes of data, position 10 and 3 bytes to write give 13 bytes,
  // with 4 to 9 zero.
  if (data.size() < at + n) data.resize(at + n);
  std::memcpy(data.data() + at, from, n);
  // Logs only the bytes taken, so a short write shows what reached the file and not what was
  // offered.
  requests[request.index].bytes.assign(static_cast<const char*>(from), n);
  open->position += static_cast<std::int64_t>(n);
  return {Outcome::granted(), n};
}

Outcome FakePlatform::cut(FileHandle handle) {
  const std::size_t index = log({0, Op::Cut, "", handle});
  if (const auto answer = scripted(requests[index]); answer && !answer->outcome.ok()) {
    at(index).failed = true;
    return answer->outcome;
  }
  OpenFile* open = handle_of(handle);
  if (open == nullptr) return Outcome::refused(Refusal::Other);
  // The length becomes the handle's position, so the caller seeks first. A position past the end
  // lengthens the file with zeros.
  open->file->data.resize(static_cast<std::size_t>(open->position));
  return Outcome::granted();
}

Outcome FakePlatform::close(FileHandle handle) {
  const std::size_t index = log({0, Op::Close, "", handle});
  ++closes_[handle];
  // As on Linux, the handle is gone even when closing reports a failure.
  const bool known = handles_.erase(handle) == 1;
  Outcome outcome = known ? Outcome::granted() : Outcome::refused(Refusal::Other);
  // Comes after the erase, so a scripted failure changes only the answer: the handle is already
  // out of open_handles().
  if (const auto answer = scripted(requests[index]); answer && !answer->outcome.ok()) {
    outcome = answer->outcome;
  }
  at(index).failed = !outcome.ok();
  return outcome;
}

// A console that is no data file is a device of its own.
IdentityAnswer FakePlatform::console_identity() {
  if (!console_identity_answer.ok()) return {console_identity_answer};
  // The leading 2 keeps this identity from equalling a file's, which begins with 1.
  if (console_file.empty() || !exists(console_file)) return {Outcome::granted(), {2, 1}};
  return {Outcome::granted(),
          FileIdentity{1, reinterpret_cast<std::uintptr_t>(files.at(console_file).get())}};
}

int FakePlatform::terminal_columns() {
  ++width_queries;
  return columns;
}

Outcome FakePlatform::write_console_by_call(const void* from, std::size_t count) {
  const std::size_t index = log({0, Op::ConsoleWrite, "", 1, Access::WriteOnly, 0, count});
  const auto answer = scripted(requests[index]);
  if (answer && !answer->outcome.ok()) {
    at(index).failed = true;
    return answer->outcome;
  }
  std::size_t n = count;
  // The caller gets no count back: a short write is granted all the same, and shows only in
  // `console` and the logged entry.
  if (answer && answer->count) n = std::min(n, *answer->count);
  console.append(static_cast<const char*>(from), n);
  at(index).moved = n;
  at(index).bytes.assign(static_cast<const char*>(from), n);
  return Outcome::granted();
}

// An empty answer means success, other text is the failure's wording. The view may point into
// output_write_fails_with, so it holds only while that string is unchanged. Standard error never
// fails here and leaves no event.
std::string_view FakePlatform::write_standard(StandardHandle handle, std::string_view bytes) {
  if (handle == StandardHandle::Error) {
    error_output.append(bytes);
    return {};
  }
  events.push_back("write stdout");
  if (!output_write_fails_with.empty()) return output_write_fails_with;
  console.append(bytes);
  return {};
}

std::string_view FakePlatform::close_standard_output() {
  // Noted before the answer, so a failing close appears in the order of events too.
  events.push_back("close stdout");
  return output_close_fails_with;
}

}  // namespace xmsg::testing
