#pragma once

#include <expected>
#include <memory>
#include <string>

#include "support/subprocess.h"

namespace sorvan::testing {

// A private X server for one test: started on a free display number, stopped with the value.
class XServer {
 public:
  // Xvfb with one screen of the given size and depth 24.
  static std::expected<XServer, std::string> start_xvfb(int width = 1920, int height = 1080);
  // Xvfb that offers no MIT-SHM, as a display reached over the network would not.
  static std::expected<XServer, std::string> start_xvfb_without_shm(int width, int height);
  // Xorg with the dummy driver: real RandR outputs DUMMY0..DUMMY15, DUMMY0 on at its default mode.
  static std::expected<XServer, std::string> start_xorg_dummy();
  // The dummy server set up as two monitors: DUMMY0 1920x1080 at (0, 0), and DUMMY1 1280x1024
  // to its right as the primary one, so RandR's output order lists the primary second.
  static std::expected<XServer, std::string> start_xorg_dummy_two_monitors();

  const std::string& display() const { return display_; }  // ":N"

 private:
  struct RemoveDirectory {
    void operator()(std::string* path) const;
  };
  using TempDirectory = std::unique_ptr<std::string, RemoveDirectory>;

  XServer(Subprocess process, std::string display, TempDirectory dir = nullptr)
      : dir_(std::move(dir)), process_(std::move(process)), display_(std::move(display)) {}
  TempDirectory dir_;  // declared first so the server stops before its files go
  Subprocess process_;
  std::string display_;
};

}  // namespace sorvan::testing
