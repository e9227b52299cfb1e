#pragma once

// The test override of the trusted authority: a PEM file whose first certificate must have
// signed the server's. Windows trusts only its own store, so the check is ours.

#include <windows.h>

#include <wincrypt.h>

#include <expected>
#include <string>
#include <string_view>

namespace sorvan::whip {

// True when `server` is valid now and signed by the first certificate in `ca_file`; otherwise
// the reason.
std::expected<void, std::string> check_signed_by_file_authority(PCCERT_CONTEXT server,
                                                                std::string_view ca_file);

}  // namespace sorvan::whip
