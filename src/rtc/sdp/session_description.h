#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::rtc::sdp {

// One "a=" line: "a=name" (flag) or "a=name:value".
struct Attribute {
  std::string name;
  std::optional<std::string> value;
  size_t line = 0;  // 1-based line in the parsed text; 0 for a built description

  // The value, "" for a flag.
  std::string_view text() const { return value ? std::string_view(*value) : std::string_view(); }
};

// Lines of a type the model has no field for ("i=", "u=", "k=", ...), kept in order.
struct OtherLine {
  char type = 0;
  std::string value;
  size_t line = 0;
};

// One "m=" section with the lines that follow it up to the next "m=".
struct MediaSection {
  std::string media;  // "video", "audio", "application", ...
  uint16_t port = 9;  // 0 marks a rejected section
  std::string protocol = "UDP/TLS/RTP/SAVPF";
  std::vector<std::string> formats;       // payload types as written
  std::optional<std::string> connection;  // "c=" value, e.g. "IN IP4 0.0.0.0"
  std::vector<std::string> bandwidths;    // "b=" values
  std::vector<OtherLine> other_lines;
  std::vector<Attribute> attributes;
  size_t line = 0;  // the "m=" line

  // The first attribute of that name, or null.
  const Attribute* find(std::string_view name) const;
  // Value of the first attribute of that name ("" for a flag), or nothing.
  std::optional<std::string_view> value_of(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  std::vector<const Attribute*> all(std::string_view name) const;
};

struct SessionDescription {
  int version = 0;
  std::string origin = "- 0 0 IN IP4 127.0.0.1";  // "o=" value
  std::string session_name = "-";
  std::vector<OtherLine> other_lines;  // session-level lines without a field, written after s=
  std::optional<std::string> connection;
  std::vector<std::string> bandwidths;
  std::vector<std::string> timings{"0 0"};  // "t=" values
  std::vector<Attribute> attributes;        // session-level
  std::vector<MediaSection> media;

  const Attribute* find(std::string_view name) const;
  std::optional<std::string_view> value_of(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  std::vector<const Attribute*> all(std::string_view name) const;
};

// What went wrong and where: the diagnostic form names the line and the reason.
struct Error {
  size_t line = 0;   // 1-based; 0 when no single line is at fault
  std::string text;  // the offending line (shortened), empty when line is 0
  std::string reason;

  // "line 7 (a=rtpmap:abc): payload type is not a number", or the reason alone.
  std::string diagnostic() const;
};

// Any text is a valid argument (CRLF or LF line ends, stray blank lines); what is not SDP is an
// error naming the line, never a crash.
std::expected<SessionDescription, Error> parse(std::string_view text);

// CRLF line ends, RFC 8866 line order.
std::string write(const SessionDescription& description);

}  // namespace sorvan::rtc::sdp
