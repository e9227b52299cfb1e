#include <exception>
#include <thread>

#include "base/thread_setup.h"
#include "ui/desktop_ui.h"

namespace sorvan::ui {

std::string probe_encoder_name_on_thread(const EncoderProbe& probe) {
  std::string name(kEncoderProbeFallbackName);
  if (!probe) return name;
  // A thread that cannot be created is fatal, as for every other thread of the window mode.
  std::thread([&] {
    const base::ThreadSetup thread_setup;
    try {
      name = probe();
    } catch (const std::exception&) {
      name = std::string(kEncoderProbeFallbackName);
    }
  }).join();
  return name;
}

}  // namespace sorvan::ui
