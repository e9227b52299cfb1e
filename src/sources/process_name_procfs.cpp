#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "sources/capture_sources.h"
#include "sources/process_name.h"

namespace sorvan::sources {
namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 256> buffer{};
  const ssize_t n = read(fd, buffer.data(), buffer.size());
  close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

std::string process_name_for_pid(uint32_t pid) {
  if (pid == 0) return {};
  const std::string dir = "/proc/" + std::to_string(pid);
  return process_name_from(pid, read_link(dir + "/exe"), read_small_file(dir + "/comm"));
}

}  // namespace sorvan::sources
