// SPDX-License-Identifier: MIT
// SHA-256, for the hashes that let a page's own inline script and style run under its
// Content-Security-Policy while anything injected does not.
#ifndef KAVRA_REPORT_SHA256_H
#define KAVRA_REPORT_SHA256_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KAVRA::REPORT {

std::array<std::uint8_t, 32> Sha256(std::string_view svData);

// Standard base64 with padding, as CSP hash sources spell digests.
std::string Base64(const std::uint8_t* pb, std::size_t cb);

} // namespace KAVRA::REPORT

#endif
