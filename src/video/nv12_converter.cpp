#include "video/nv12_converter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "video/nv12_kernels.h"

namespace sorvan::video {
namespace {

constexpr size_t kAlignment = 64;

size_t align_up(size_t n) {
  return (n + kAlignment - 1) / kAlignment * kAlignment;
}

base::PlatformError invalid(const char* what) {
  return base::PlatformError{"video", EINVAL, what};
}

void prepare_scaling(Nv12Converter& c) {
  if (c.source_width == c.output_width && c.source_height == c.output_height) return;
  c.columns = make_scale_axis(c.source_width, c.output_width);
  c.rows = make_scale_axis(c.source_height, c.output_height);
  c.column_groups =
      make_resample_groups(c.columns.index0, c.columns.index1, c.columns.weight, c.source_width);
  c.blended.assign(size_t{c.source_width} * 4, 0);
  c.scaled.assign(size_t{c.output_width} * 4 * 2, 0);
}

// One output row of the stretched source, as BGRA of the output width.
const uint8_t* scaled_row(Nv12Converter& c, const BgraImage& src, uint32_t out_y, uint8_t* dest) {
  const uint8_t* r0 = src.pixels + src.stride * c.rows.index0[out_y];
  const uint8_t* r1 = src.pixels + src.stride * c.rows.index1[out_y];
  const uint32_t w = c.rows.weight[out_y];
  const uint8_t* row = r0;
  if (w != 0) {
    blend_rows(r0, r1, c.blended.data(), size_t{c.source_width} * 4, w);
    row = c.blended.data();
  }
  if (c.source_width == c.output_width) {
    std::copy_n(row, size_t{c.output_width} * 4, dest);
  } else {
    resample_row(row, dest, c.column_groups, c.columns.index0.data(), c.columns.index1.data(),
                 c.columns.weight.data(), c.output_width);
  }
  return dest;
}

}  // namespace

void AlignedFree::operator()(uint8_t* p) const {
  ::operator delete (p, std::align_val_t{kAlignment});
}

ScaleAxis make_scale_axis(uint32_t source, uint32_t output) {
  ScaleAxis axis;
  axis.index0.resize(output);
  axis.index1.resize(output);
  axis.weight.resize(output);
  const double ratio = static_cast<double>(source) / output;
  for (uint32_t i = 0; i < output; ++i) {
    // Pixel centres line up: output centre i + 0.5 maps to source position (i + 0.5) × ratio.
    const double pos = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(source - 1));
    const uint32_t i0 = std::min(static_cast<uint32_t>(pos), source - 1);
    const uint32_t i1 = std::min(i0 + 1, source - 1);
    const auto weight = static_cast<uint16_t>(std::lround((pos - i0) * 256.0));
    axis.index0[i] = i0;
    axis.index1[i] = i1;
    axis.weight[i] = i1 == i0 ? 0 : std::min<uint16_t>(weight, 256);
  }
  return axis;
}

base::PlatformResult<Nv12Converter> create_nv12_converter(uint32_t source_width,
                                                          uint32_t source_height,
                                                          uint32_t output_width,
                                                          uint32_t output_height, uint32_t fps) {
  output_width &= ~1u;
  output_height &= ~1u;
  if (source_width == 0 || source_height == 0)
    return std::unexpected(invalid("source of zero size"));
  if (output_width == 0 || output_height == 0)
    return std::unexpected(invalid("output of zero size"));
  Nv12Converter c;
  c.source_width = source_width;
  c.source_height = source_height;
  c.output_width = output_width;
  c.output_height = output_height;
  c.fps = fps;
  const size_t stride = align_up(output_width);
  const size_t y_bytes = stride * output_height;
  const size_t total = y_bytes + stride * (output_height / 2);
  for (Nv12Surface& s : c.ring) {
    // The aligned operator new is the one aligned allocation every standard library has.
    auto* raw = static_cast<uint8_t*>(
        ::operator new (align_up(total), std::align_val_t{kAlignment}, std::nothrow));
    if (raw == nullptr)
      return std::unexpected(base::PlatformError::from_errno(ENOMEM, "NV12 surface"));
    s.bytes.reset(raw);
    s.image = Nv12Image{raw, raw + y_bytes, output_width, output_height, stride, stride, {}};
  }
  prepare_scaling(c);
  return c;
}

base::PlatformResult<Nv12Image> convert_to_nv12(Nv12Converter& c, const BgraImage& src) {
  if (src.pixels == nullptr || src.width == 0 || src.height == 0) {
    return std::unexpected(invalid("empty source picture"));
  }
  if (src.stride < size_t{src.width} * 4)
    return std::unexpected(invalid("source stride too small"));
  if (src.width != c.source_width || src.height != c.source_height) {
    c.source_width = src.width;
    c.source_height = src.height;
    prepare_scaling(c);
  }
  Nv12Surface& surface = c.ring[c.counter % kNv12RingSize];
  ++c.counter;
  const Nv12Image& out = surface.image;
  auto* y_plane = const_cast<uint8_t*>(out.y);
  auto* uv_plane = const_cast<uint8_t*>(out.uv);
  const bool direct = src.width == c.output_width && src.height == c.output_height;
  for (uint32_t row = 0; row < c.output_height; row += 2) {
    const uint8_t* r0;
    const uint8_t* r1;
    if (direct) {
      r0 = src.pixels + src.stride * row;
      r1 = r0 + src.stride;
    } else {
      r0 = scaled_row(c, src, row, c.scaled.data());
      r1 = scaled_row(c, src, row + 1, c.scaled.data() + size_t{c.output_width} * 4);
    }
    bgra_rows_to_nv12(r0, r1, y_plane + out.y_stride * row, y_plane + out.y_stride * (row + 1),
                      uv_plane + out.uv_stride * (row / 2), c.output_width);
  }
  return out;
}

}  // namespace sorvan::video
