/*
 * Carries out file, console and key requests by Linux system calls, with failures mostly given
 * back as an Outcome. prepare_process belongs first: it fills closed standard handles, as open
 * refuses any descriptor up to 2, and sets spare memory aside. Open and create share one path walk
 * and its kept look at the current directory.
 */
#pragma once

#include <array>
#include <climits>

#include "platform/path_walk.h"
#include "platform/platform.h"
#include "platform/spare_memory.h"

namespace xmsg {

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform() : Platform(Writes::InLine) {}

  OpenResult open(const std::string& name, Access access, OpenFor purpose) override;
  // Leaves no handle open: a granted create is followed by an open to write.
  Outcome create(const std::string& name, OpenFor purpose, std::uint16_t permissions,
                 std::optional<std::uint32_t> group) override;
  Outcome seek(FileHandle handle, std::int64_t offset) override;
  Transfer read(FileHandle handle, void* into, std::size_t count) override;
  // The file ends at the handle's current position: after a seek to 100, 100 bytes stay.
  Outcome cut(FileHandle handle) override;
  Outcome close(FileHandle handle) override;
  std::pmr::string current_directory() override;
  std::pmr::memory_resource& memory() override;
  bool has_memory_for_failures() override;

  bool stdin_is_terminal() override;
  bool stdout_is_terminal() override;
  int terminal_columns() override;
  IdentityAnswer console_identity() override;
  std::string_view write_standard(StandardHandle handle, std::string_view bytes) override;
  std::string_view close_standard_output() override;
  void mute_terminal() override;
  void unmute_terminal() override;

  void pause_briefly() override;
  void discard_typed_keys() override;
  void read_one_key() override;

  void prepare_process() override;
  void break_keys_off() override;

 protected:
  Transfer write_by_call(FileHandle handle, const void* from, std::size_t count) override;
  Outcome write_console_by_call(const void* from, std::size_t count) override;

 private:
  bool current_directory_is_gone();

  SpareMemory memory_;
  path_walk::CurrentDirectory here_;
  std::array<char, PATH_MAX> path_;  // the current directory, once asked
  // Set before getcwd is asked, so a failure also stays, as an empty path.
  bool path_known_ = false;
  IdentityAnswer console_identity_;
  bool console_identity_asked_ = false;
};

}  // namespace xmsg
