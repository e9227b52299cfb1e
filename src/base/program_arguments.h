#pragma once

#include <string>
#include <vector>

namespace sorvan::base {

// The program's arguments after its name, as UTF-8. How the system hands them over (bytes of
// the user's locale, or wide text beside argv) is the platform's to know.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace sorvan::base
