/*
 * Reads SDP text into a SessionDescription and writes one back as text. parse goes line by line
 * and stops at the first error: lines before the first m= belong to the session, later ones to the
 * latest media section. Attributes are kept as name and value without being interpreted, and the
 * lookup methods search them by name. write uses a fixed line order, so a parsed text may come
 * back with its lines rearranged.
 */
#include "rtc/sdp/session_description.h"

#include <fmt/format.h>

#include "rtc/sdp/text_fields.h"

namespace sorvan::rtc::sdp {
namespace {

// Returns the first attribute whose name matches exactly, case included. The pointer leads into
// the caller's vector, so adding or removing attributes can invalidate it.
template <typename Attributes>
const Attribute* find_in(const Attributes& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Keeps the order of the text. The pointers have the same lifetime as the one from find_in, and no
// match gives an empty vector.
template <typename Attributes>
std::vector<const Attribute*> all_in(const Attributes& attributes, std::string_view name) {
  std::vector<const Attribute*> out;
  for (const auto& a : attributes) {
    if (a.name == name) out.push_back(&a);
  }
  return out;
}

// The line as it may appear in a message: shortened, control characters replaced.
std::string printable(std::string_view line) {
  constexpr size_t kMax = 80;
  std::string out;
  for (char c : line.substr(0, kMax)) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // replace them as control characters. As it is, UTF-8 text passes through.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  if (line.size() > kMax) out += "...";
  return out;
}

Error error_at(size_t line, std::string_view text, std::string reason) {
  return Error{line, printable(text), std::move(reason)};
}

// Splits at the first colon, so "ssrc:5 cname:x" becomes the name "ssrc" and the value "5
// cname:x". No colon leaves the value unset, while "x:" sets it to an empty string;
// write_attributes relies on that difference to give back the same line.
Attribute attribute_from(std::string_view value, size_t line) {
  Attribute a;
  a.line = line;
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    a.name = std::string(value);
  } else {
    a.name = std::string(value.substr(0, colon));
    a.value = std::string(value.substr(colon + 1));
  }
  return a;
}

std::expected<MediaSection, std::string> media_from(std::string_view value, size_t line) {
  const auto tokens = fields::split_spaces(value);
  // Formats may be missing; the three fields before them may not, since they are read by index
  // below.
  if (tokens.size() < 3) return std::unexpected("m= needs media, port and protocol");
  MediaSection m;
  m.line = line;
  m.media = std::string(tokens[0]);
  // "port/count" is legal (RFC 8866 §5.14); the count means nothing with bundling.
  const auto port_text = tokens[1].substr(0, tokens[1].find('/'));
  // For "9/2" only the "9" is parsed. Without a slash, find gives npos and substr keeps the whole
  // token.
  const auto port = fields::parse_number<uint16_t>(port_text);
  if (!port) return std::unexpected("port is not a number from 0 to 65535");
  m.port = *port;
  m.protocol = std::string(tokens[2]);
  for (size_t i = 3; i < tokens.size(); ++i) m.formats.emplace_back(tokens[i]);
  return m;
}

void write_line(std::string& out, char type, std::string_view value) {
  out.push_back(type);
  out.push_back('=');
  out.append(value);
  out.append("\r\n");
}

void write_attributes(std::string& out, const std::vector<Attribute>& attributes) {
  for (const auto& a : attributes) {
    write_line(out, 'a', a.value ? a.name + ":" + *a.value : a.name);
  }
}

}  // namespace

const Attribute* MediaSection::find(std::string_view name) const {
  return find_in(attributes, name);
}
// Nullopt means the attribute is absent. An empty view means it is there as a flag or with an
// empty value. The view points into the stored attribute and must not outlive it.
std::optional<std::string_view> MediaSection::value_of(std::string_view name) const {
  const auto* a = find(name);
  if (!a) return std::nullopt;
  return a->value ? std::string_view(*a->value) : std::string_view();
}
std::vector<const Attribute*> MediaSection::all(std::string_view name) const {
  return all_in(attributes, name);
}

const Attribute* SessionDescription::find(std::string_view name) const {
  return find_in(attributes, name);
}
// Looks at session-level attributes alone. There is no fallback between the session and its
// sections, so a caller that accepts a value at either level must ask both.
std::optional<std::string_view> SessionDescription::value_of(std::string_view name) const {
  const auto* a = find(name);
  if (!a) return std::nullopt;
  return a->value ? std::string_view(*a->value) : std::string_view();
}
std::vector<const Attribute*> SessionDescription::all(std::string_view name) const {
  return all_in(attributes, name);
}

std::string Error::diagnostic() const {
  if (line == 0) return reason;
  return fmt::format("line {} ({}): {}", line, text, reason);
}

std::expected<SessionDescription, Error> parse(std::string_view text) {
  SessionDescription d;
  // The record starts with the default "0 0". It is dropped here so that the t= lines of the text
  // replace it instead of following it.
  d.timings.clear();
  bool seen_version = false;
  size_t line_number = 0;
  size_t start = 0;
  // The bound includes text.size(), so a final newline yields one last empty line, which is
  // skipped. For "v=0\n" the starts are 0 and 4, and then 5 ends the loop. A text without a final
  // newline sets start past the end at once.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines are skipped, so that errors name the line as it stands in the
    // text.
    ++line_number;
    // Accepts both CRLF and bare LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fields::trim(line).empty()) continue;

    // The size test must come first, as it guards line[1]. "a=" passes here with an empty value,
    // while a line with a leading space fails.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return std::unexpected(error_at(line_number, line, "not a <type>=<value> line"));
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    // The first line that is not blank has to be v=0. It never reaches the switch, so a v= seen
    // there is a repeat.
    if (!seen_version) {
      if (type != 'v')
        return std::unexpected(error_at(line_number, line, "SDP must begin with v="));
      if (fields::trim(value) != "0") {
        return std::unexpected(error_at(line_number, line, "only SDP version 0 is known"));
      }
      seen_version = true;
      continue;
    }

    // Taken anew for each line, because adding a section can move the vector's elements and leave
    // an older pointer dangling.
    MediaSection* media = d.media.empty() ? nullptr : &d.media.back();
    switch (type) {
      case 'v':
        return std::unexpected(error_at(line_number, line, "a second v= line"));
      case 'm': {
        auto m = media_from(value, line_number);
        if (!m) return std::unexpected(error_at(line_number, line, m.error()));
        d.media.push_back(std::move(*m));
        break;
      }
      case 'a': {
        auto a = attribute_from(value, line_number);
        // Catches both "a=" and "a=:value".
        if (a.name.empty())
          return std::unexpected(error_at(line_number, line, "attribute without a name"));
        (media ? media->attributes : d.attributes).push_back(std::move(a));
        break;
      }
      // A repeated c= in the same scope replaces the earlier one, whereas b= lines accumulate.
      case 'c':
        (media ? media->connection : d.connection) = std::string(value);
        break;
      case 'b':
        (media ? media->bandwidths : d.bandwidths).emplace_back(value);
        break;
      case 'o':
        // Origin, name and timing exist at session level alone, so after the first m= they are
        // errors.
        if (media) return std::unexpected(error_at(line_number, line, "o= inside a media section"));
        d.origin = std::string(value);
        break;
      case 's':
        if (media) return std::unexpected(error_at(line_number, line, "s= inside a media section"));
        d.session_name = std::string(value);
        break;
      case 't':
        if (media) return std::unexpected(error_at(line_number, line, "t= inside a media section"));
        d.timings.emplace_back(value);
        break;
      // Lines of other types are kept with their letter, which lets write put them out again.
      default:
        (media ? media->other_lines : d.other_lines)
            .push_back({type, std::string(value), line_number});
        break;
    }
  }
  // Reached when the text is empty or holds nothing but blank lines.
  if (!seen_version) return std::unexpected(Error{0, "", "no SDP in the text (no v= line)"});
  return d;
}

// Puts out the session lines, then each section with its own lines after its m=. Line numbers
// stored by parse are ignored, so parsed and hand-built descriptions are written alike.
std::string write(const SessionDescription& d) {
  std::string out;
  write_line(out, 'v', std::to_string(d.version));
  write_line(out, 'o', d.origin);
  write_line(out, 's', d.session_name);
  for (const auto& l : d.other_lines) write_line(out, l.type, l.value);
  if (d.connection) write_line(out, 'c', *d.connection);
  for (const auto& b : d.bandwidths) write_line(out, 'b', b);
  // Supplies the timing line when the record has none, as after parsing a text without t=.
  if (d.timings.empty()) write_line(out, 't', "0 0");
  for (const auto& t : d.timings) write_line(out, 't', t);
  write_attributes(out, d.attributes);
  for (const auto& m : d.media) {
    std::string mline = fmt::format("{} {} {}", m.media, m.port, m.protocol);
    // Gives, for example, "video 9 UDP/TLS/RTP/SAVPF 96 97". A count after the port is not stored,
    // so "9/2" is written as "9".
    for (const auto& f : m.formats) mline += " " + f;
    write_line(out, 'm', mline);
    for (const auto& l : m.other_lines) write_line(out, l.type, l.value);
    if (m.connection) write_line(out, 'c', *m.connection);
    for (const auto& b : m.bandwidths) write_line(out, 'b', b);
    write_attributes(out, m.attributes);
  }
  return out;
}

}  // namespace sorvan::rtc::sdp
