// Choosing the encoder on Windows: hardware Media Foundation transforms ranked against the
// adapter's vendor, then Windows' own software transform, then OpenH264.

#include <windows.h>

#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "video/h264_encoder.h"
#include "video/mf_encoder_mf.h"
#include "video/nv12_readback_d3d11.h"
#include "video/openh264_encoder_openh264.h"

namespace sorvan::video {

// open_entry fills exactly one of the two encoder pointers before it hands a session out.
// encode_frame and set_encoder_bitrate choose their path by which of them is set, and
// drain_encoder by mf alone.
struct EncoderSession {
  std::unique_ptr<MfEncoder> mf;
  std::unique_ptr<OpenH264Encoder> openh264;
  Nv12Readback readback;  // for pictures in a texture that the encoder cannot take
};

// The struct is defined in this .cpp, so the delete has to stand here, where the type is complete
// and the destructors of its encoder and readback run.
void EncoderSessionDeleter::operator()(EncoderSession* s) const {
  delete s;
}

namespace {

// These strings travel to the caller in EncoderCandidate::codec and come back the same way: match
// compares them with what was enumerated, and open_entry recognises OpenH264 by kOpenH264.
// Changing one breaks candidates a caller has kept.
constexpr std::string_view kHardwareMft = "mft_hardware";
constexpr std::string_view kSoftwareMft = "mft_software";
constexpr std::string_view kOpenH264 = "openh264";

// A candidate with the transform that stands behind it, if it is one.
struct Entry {
  EncoderCandidate candidate;
  // Empty in two cases: for OpenH264, and for a candidate whose transform match did not find.
  // open_entry tells the two apart by the codec string.
  std::optional<MftFound> mft;
};

// Enumeration needs Media Foundation started; a system without it (the N editions) has no
// transforms to offer, which is no error here: OpenH264 still encodes.
std::vector<MftFound> found_mfts(MftKind kind) {
  // This start-up ends when the function returns, so callers that go on to activate a transform
  // hold an MfStarted of their own around the call.
  auto started = MfStarted::start();
  if (!started) return {};
  // A failed enumeration counts as an empty list too, so the caller moves on to the next kind of
  // encoder.
  auto found = enumerate_h264_mfts(kind);
  return found ? std::move(*found) : std::vector<MftFound>{};
}

std::vector<Entry> entries_for(std::vector<MftFound> found, std::string_view codec) {
  std::vector<Entry> out;
  for (MftFound& f : found) {
    // The name is copied into the candidate before f is moved into the entry; the other order
    // would read a moved-from string.
    EncoderCandidate c{f.name, std::string(codec)};
    out.push_back(Entry{std::move(c), std::move(f)});
  }
  return out;
}

std::vector<Entry> software_entries() {
  std::vector<Entry> out = entries_for(found_mfts(MftKind::software), kSoftwareMft);
  // OpenH264 goes in last, after Windows' own transform, and unconditionally. The list therefore
  // has at least one element, which probe_encoder_name relies on when it takes front().
  out.push_back(Entry{{openh264_name(), std::string(kOpenH264)}, std::nullopt});
  return out;
}

// The ID3D11Device the pictures live on, or null when they are in memory.
IUnknown* d3d_device(const GpuDevice& device) {
  // The pointer is borrowed: no reference is added, so the GpuDevice has to outlive its use.
  return static_cast<IUnknown*>(device.native.get());
}

base::PlatformResult<std::unique_ptr<EncoderSession>> open_entry(const Entry& e,
                                                                 const GpuDevice& device,
                                                                 const EncoderSettings& s) {
  // The session reaches the caller only once its encoder is open; an early return destroys it.
  auto session = std::make_unique<EncoderSession>();
  if (e.mft) {
    auto mf = MfEncoder::open(*e.mft, d3d_device(device), s);
    if (!mf) return std::unexpected(mf.error());
    session->mf = std::move(*mf);
    return session;
  }
  if (e.candidate.codec == kOpenH264) {
    // hardware_concurrency() may be 0 where the count cannot be determined; it is passed on as it
    // is.
    auto oh = OpenH264Encoder::open(s, std::thread::hardware_concurrency());
    if (!oh) return std::unexpected(oh.error());
    session->openh264 = std::move(*oh);
    return session;
  }
  // Reached by an entry with no transform that is not OpenH264, such as an "mft_hardware"
  // candidate whose name matched nothing here. open_entries logs it and tries the next one.
  return std::unexpected(base::PlatformError{"HRESULT", static_cast<uint32_t>(E_FAIL),
                                             "no such H.264 encoder on this system"});
}

base::PlatformResult<H264Encoder> open_entries(const GpuDevice& device,
                                               const std::vector<Entry>& hardware,
                                               const std::vector<Entry>& software,
                                               EncoderSettings settings) {
  // Limited once, so each candidate gets the same settings. They are also stored in the result,
  // and encode_frame checks picture sizes against these, not against what the caller first asked
  // for.
  const EncoderSettings limited = limit_encoder_settings(settings);
  std::optional<base::PlatformError> last_error;
  // Opens the first entry of the list that works. Each failure is logged and kept in last_error, a
  // later one replacing an earlier one, so the caller sees the error of the last candidate tried.
  auto try_list = [&](const std::vector<Entry>& list,
                      bool is_hardware) -> std::optional<H264Encoder> {
    for (const Entry& e : list) {
      auto session = open_entry(e, device, limited);
      if (!session) {
        // OpenH264 is no transform: its line reads as the Linux layer's do.
        fmt::print(stderr, "[sorvan-native] {} '{}' skipped: {}\n",
                   e.candidate.codec == kOpenH264 ? "encoder" : "MFT", e.candidate.name,
                   session.error().diagnostic());
        std::fflush(stderr);
        last_error = session.error();
        continue;
      }
      H264Encoder out;
      out.name = e.candidate.name;
      out.codec = e.candidate.codec;
      out.is_hardware = is_hardware;
      // OpenH264 leaves mf null, so the first test also guards the call. Both reads have to come
      // before release() below, which empties the local pointer.
      out.is_async = (*session)->mf != nullptr && (*session)->mf->is_async();
      out.streaming = true;
      out.settings = limited;
      // Ownership passes from the local unique_ptr to the encoder's own handle; from here on
      // EncoderSessionDeleter frees the session.
      out.session.reset(session->release());
      return out;
    }
    return std::nullopt;
  };
  if (auto e = try_list(hardware, true)) return std::move(*e);
  // Also reached when the hardware list is empty, as it is from open_software_encoder. The name
  // printed is the first candidate about to be tried.
  if (!software.empty()) {
    fmt::print(stderr,
               "[sorvan-native] no hardware H.264 encoder opened, encoding in software with {}\n",
               software.front().candidate.name);
    std::fflush(stderr);
  }
  if (auto e = try_list(software, false)) return std::move(*e);
  // Any entry that was tried and failed has set last_error, so the general message below is left
  // for the case where both lists were empty.
  if (last_error) return std::unexpected(*last_error);
  return std::unexpected(
      base::PlatformError{"HRESULT", static_cast<uint32_t>(E_FAIL),
                          "No compatible hardware H.264 Media Foundation encoder found"});
}

// Candidates named by the caller, matched to what the system has, in the caller's order.
std::vector<Entry> match(const std::vector<EncoderCandidate>& wanted,
                         std::vector<Entry>& available) {
  // The result has one entry for each wanted candidate, in the same order, also where nothing
  // matched; such an entry fails later in open_entry and is logged there.
  std::vector<Entry> out;
  for (const EncoderCandidate& c : wanted) {
    Entry e{c, std::nullopt};
    for (Entry& a : available) {
      if (a.mft && a.candidate.codec == c.codec && a.candidate.name == c.name) {
        // Each transform is given out once. Two wanted candidates of the same name, as two equal
        // adapters may produce, take the first and the second matching entry. The reset is needed
        // because a moved-from optional still counts as holding a value, and would match again.
        e.mft = std::move(a.mft);
        a.mft.reset();
        break;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Only name and codec leave this file; the transforms are dropped here and looked up again by
// match when the caller opens one.
std::vector<EncoderCandidate> candidates_of(const std::vector<Entry>& entries) {
  std::vector<EncoderCandidate> out;
  for (const Entry& e : entries) out.push_back(e.candidate);
  return out;
}

}  // namespace

// Listed in the order of enumeration. Ranking by vendor happens in open_h264_encoder only.
std::vector<EncoderCandidate> hardware_encoder_candidates() {
  return candidates_of(entries_for(found_mfts(MftKind::hardware), kHardwareMft));
}

std::vector<EncoderCandidate> software_encoder_candidates() {
  return candidates_of(software_entries());
}

base::PlatformResult<H264Encoder> open_h264_encoder_from(
    const GpuDevice& device, const std::vector<EncoderCandidate>& hardware,
    const std::vector<EncoderCandidate>& software, EncoderSettings settings) {
  const auto started = MfStarted::start();  // one start-up from enumeration to activation
  // Both kinds go into one pool, and the codec string keeps a hardware and a software transform of
  // the same name apart in match.
  std::vector<Entry> available = entries_for(found_mfts(MftKind::hardware), kHardwareMft);
  for (Entry& e : entries_for(found_mfts(MftKind::software), kSoftwareMft))
    available.push_back(std::move(e));
  return open_entries(device, match(hardware, available), match(software, available), settings);
}

base::PlatformResult<H264Encoder> open_h264_encoder(const GpuDevice& device, uint32_t vendor_id,
                                                    EncoderSettings settings) {
  const auto started = MfStarted::start();  // one start-up from enumeration to activation
  std::vector<Entry> found = entries_for(found_mfts(MftKind::hardware), kHardwareMft);
  std::vector<std::string> names;
  for (const Entry& e : found) names.push_back(e.candidate.name);
  std::vector<Entry> ranked;
  // names was filled in the order of found, so an index from mft_try_order fits both: an answer of
  // {1, 0} tries found[1] first. Each entry is moved out, so an index may appear only once, and an
  // entry whose index is left out is not tried.
  for (size_t i : mft_try_order(names, vendor_id)) ranked.push_back(std::move(found[i]));
  return open_entries(device, ranked, software_entries(), settings);
}

base::PlatformResult<H264Encoder> open_software_encoder(const EncoderCandidate& candidate,
                                                        EncoderSettings settings,
                                                        const SoftwareTuning&) {
  const auto started = MfStarted::start();
  std::vector<Entry> available = software_entries();
  // With an empty hardware list and one wanted candidate there is no fallback: if it does not
  // open, its error is the result.
  return open_entries(GpuDevice{}, {}, match({candidate}, available), settings);
}

std::string probe_encoder_name() {
  const std::vector<EncoderCandidate> hardware = hardware_encoder_candidates();
  // A negative index means that no hardware candidate qualifies. The name then comes from the
  // software list, where Windows' transform, if present, stands before OpenH264.
  if (const int best = best_probe_candidate(hardware); best >= 0)
    return hardware[static_cast<size_t>(best)].name;
  return software_entries().front().candidate.name;
}

base::PlatformResult<std::vector<EncodedPacket>> encode_frame(H264Encoder& encoder,
                                                              const Nv12Image& picture,
                                                              int64_t sample_time,
                                                              int64_t sample_duration) {
  std::vector<EncodedPacket> out;
  // After drain_encoder, or without a session, a picture yields no packets and no error.
  if (!encoder.streaming || !encoder.session) return out;
  // MfEncoder copies planes by the width and height in its settings, so a smaller picture would be
  // read past its end.
  if (picture.width != encoder.settings.width || picture.height != encoder.settings.height) {
    return std::unexpected(base::PlatformError{"HRESULT", static_cast<uint32_t>(E_INVALIDARG),
                                               "picture size differs from the encoder's"});
  }
  EncoderSession& s = *encoder.session;
  // Taken only after the checks above, so a picture they turn away leaves the request pending for
  // the next one.
  const bool idr = encoder.keyframe_pending;
  encoder.keyframe_pending = false;
  auto* texture = static_cast<IUnknown*>(picture.surface.texture.get());
  const bool in_memory = picture.y != nullptr && picture.uv != nullptr;
  base::PlatformResult<std::vector<EncodedPacket>> packets = out;
  // The direct path needs all three: a transform, a texture, and a transform that accepts
  // textures. Everything else goes through memory.
  if (s.mf && texture != nullptr && s.mf->takes_textures()) {
    if (idr) s.mf->set_value(codec_api_force_keyframe());
    packets =
        s.mf->encode(picture, texture, picture.surface.subresource, sample_time, sample_duration);
  } else {
    Nv12Image cpu = picture;
    // A picture that already has both planes in memory is used as it is, even if it also carries a
    // texture; the readback is a copy from the GPU and is kept for pictures without planes.
    if (!in_memory) {
      auto read = s.readback.read(picture);
      if (!read) return std::unexpected(read.error());
      cpu = *read;
    }
    if (s.mf) {
      // The request has to be set before the picture goes in, since it applies to the next input.
      // OpenH264 takes it as an argument instead.
      if (idr) s.mf->set_value(codec_api_force_keyframe());
      packets = s.mf->encode(cpu, nullptr, 0, sample_time, sample_duration);
    } else if (s.openh264) {
      packets = s.openh264->encode(cpu, sample_time, idr);
    }
  }
  if (!packets) return packets;
  // The encoders set only some of the flags the profile asks the stream to carry.
  for (EncodedPacket& p : *packets)
    mark_sps_constraints(p, h264_constraint_flags(encoder.settings.profile));
  return packets;
}

base::PlatformResult<std::vector<EncodedPacket>> drain_encoder(H264Encoder& encoder) {
  std::vector<EncodedPacket> out;
  if (!encoder.streaming || !encoder.session) return out;
  // Cleared before draining, so later calls to encode_frame or drain_encoder return nothing, also
  // when the drain itself fails.
  encoder.streaming = false;
  if (!encoder.session->mf) return out;  // OpenH264 holds no frames back
  auto packets = encoder.session->mf->drain();
  if (!packets) return packets;
  for (EncodedPacket& p : *packets)
    mark_sps_constraints(p, h264_constraint_flags(encoder.settings.profile));
  return packets;
}

void set_encoder_bitrate(H264Encoder& encoder, uint32_t bitrate) {
  // Recorded even when there is no session, so the settings show the last bitrate asked for.
  encoder.settings.bitrate = bitrate;
  if (!encoder.session) return;
  if (encoder.session->mf) encoder.session->mf->set_value(codec_api_bitrate_change(bitrate));
  if (encoder.session->openh264) encoder.session->openh264->set_bitrate(bitrate);
}

void force_keyframe(H264Encoder& encoder) {
  // Only a flag: the next accepted picture turns it into an IDR request, and several calls before
  // that picture merge into one.
  encoder.keyframe_pending = true;
}

}  // namespace sorvan::video
