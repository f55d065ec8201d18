#include "scratch_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace xmsg::testing {
namespace {

// Started with a standard handle closed (CI may close standard input), the
// tests' own files and pipes would take its number, and a child that sets
// up its standard handles would overwrite them.
const bool standard_handles_open = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  }
  return true;
}();

// Some tests run the program as another user, who must be able to reach the
// directory: a temporary directory below one that others cannot enter (a
// package build's, in a private home) is passed over for /tmp.
std::filesystem::path reachable_temp_root() {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path();
  for (fs::path at = fs::absolute(root);; at = at.parent_path()) {
    struct stat about {};
    if (::stat(at.c_str(), &about) != 0 || (about.st_mode & S_IXOTH) == 0) return "/tmp";
    if (at == at.root_path()) return root;
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (reachable_temp_root() / "xmsg-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  write_file(path_ / name, bytes);
}

std::string ScratchDir::read(const std::string& name) const {
  return read_file(path_ / name);
}

bool ScratchDir::exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace xmsg::testing
