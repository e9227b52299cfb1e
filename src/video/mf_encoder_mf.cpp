/*
 * Runs an H.264 Media Foundation transform from enumeration to the final drain. open() configures
 * the transform and starts streaming; encode() wraps a picture in a sample, feeds it in and
 * returns the packets that are ready. A synchronous transform is asked for output until it has
 * none, while an asynchronous one is driven by its events, which also grant the credits that allow
 * input. Either way collect_output() appends to one queue, and encode() and drain() empty it.
 * After drain() the encoder accepts no more pictures.
 */
#include "video/mf_encoder_mf.h"

#include <d3d11.h>
#include <mferror.h>
#include <objbase.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "base/platform_error_win32.h"
#include "base/wide_text_win32.h"
#include "video/mft_event_pump.h"

namespace sorvan::video {
namespace {

using Microsoft::WRL::ComPtr;

// The clock for the drain's time limit. A steady one is not moved by changes to the system time.
struct SteadyClock {
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

base::PlatformError hr_error(HRESULT hr) {
  return base::hresult_error(static_cast<int32_t>(hr));
}

// force_keyframe shares the return after the switch, so a property added to the enum without a
// case here would be sent as a key frame request.
GUID property_guid(CodecApiProperty p) {
  switch (p) {
    case CodecApiProperty::rate_control_mode:
      return CODECAPI_AVEncCommonRateControlMode;
    case CodecApiProperty::mean_bitrate:
      return CODECAPI_AVEncCommonMeanBitRate;
    case CodecApiProperty::buffer_size:
      return CODECAPI_AVEncCommonBufferSize;
    case CodecApiProperty::low_latency:
      return CODECAPI_AVLowLatencyMode;
    case CodecApiProperty::b_picture_count:
      return CODECAPI_AVEncMPVDefaultBPictureCount;
    case CodecApiProperty::gop_size:
      return CODECAPI_AVEncMPVGOPSize;
    case CodecApiProperty::max_qp:
      return CODECAPI_AVEncVideoMaxQP;
    case CodecApiProperty::cabac:
      return CODECAPI_AVEncH264CABACEnable;
    case CodecApiProperty::quality_vs_speed:
      return CODECAPI_AVEncCommonQualityVsSpeed;
    case CodecApiProperty::force_keyframe:
      break;
  }
  return CODECAPI_AVEncVideoForceKeyFrame;
}

GUID attribute_guid(MediaAttribute a) {
  switch (a) {
    case MediaAttribute::major_type:
      return MF_MT_MAJOR_TYPE;
    case MediaAttribute::subtype:
      return MF_MT_SUBTYPE;
    case MediaAttribute::avg_bitrate:
      return MF_MT_AVG_BITRATE;
    case MediaAttribute::interlace_mode:
      return MF_MT_INTERLACE_MODE;
    case MediaAttribute::frame_size:
      return MF_MT_FRAME_SIZE;
    case MediaAttribute::frame_rate:
      return MF_MT_FRAME_RATE;
    case MediaAttribute::pixel_aspect_ratio:
      return MF_MT_PIXEL_ASPECT_RATIO;
    case MediaAttribute::profile:
      break;
  }
  return MF_MT_MPEG2_PROFILE;
}

// MediaTypeEntry carries its values as plain 64-bit numbers; for the major type and subtype that
// number is a MediaGuid.
GUID media_guid(uint64_t value) {
  switch (static_cast<MediaGuid>(value)) {
    case MediaGuid::video:
      return MFMediaType_Video;
    case MediaGuid::h264:
      return MFVideoFormat_H264;
    case MediaGuid::nv12:
      break;
  }
  return MFVideoFormat_NV12;
}

// The setter has to match the type Media Foundation expects for the attribute. Frame size, frame
// rate and aspect ratio are pairs packed into one UINT64, with the first number in the high 32
// bits; the rest are GUIDs or UINT32s.
HRESULT set_entry(IMFMediaType* type, const MediaTypeEntry& e) {
  const GUID key = attribute_guid(e.attribute);
  switch (e.attribute) {
    case MediaAttribute::major_type:
    case MediaAttribute::subtype:
      return type->SetGUID(key, media_guid(e.value));
    case MediaAttribute::frame_size:
    case MediaAttribute::frame_rate:
    case MediaAttribute::pixel_aspect_ratio:
      return type->SetUINT64(key, e.value);
    case MediaAttribute::avg_bitrate:
    case MediaAttribute::interlace_mode:
    case MediaAttribute::profile:
      break;
  }
  return type->SetUINT32(key, static_cast<UINT32>(e.value));
}

// Every required entry must take; the others may fail.
base::PlatformResult<void> apply_entries(IMFMediaType* type,
                                         const std::vector<MediaTypeEntry>& entries) {
  for (const MediaTypeEntry& e : entries) {
    const HRESULT hr = set_entry(type, e);
    // Stops at the first required entry that fails; entries set before it stay on the type, which
    // the callers then discard.
    if (FAILED(hr) && e.required) return std::unexpected(hr_error(hr));
  }
  return {};
}

HRESULT set_codec_value(ICodecAPI* codec, const CodecApiValue& v) {
  const GUID key = property_guid(v.property);
  VARIANT var;
  VariantInit(&var);
  // ICodecAPI reads the value by its VARIANT tag, so tag and union member must agree. VARIANT_TRUE
  // is -1, not 1, hence the explicit choice. Neither kind owns memory, so no VariantClear is
  // needed.
  if (v.kind == VariantKind::boolean) {
    var.vt = VT_BOOL;
    var.boolVal = v.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    var.vt = VT_UI4;
    var.ulVal = v.value;
  }
  return codec->SetValue(&key, &var);
}

// Each only where the encoder says it knows the property; what it refuses keeps its default.
void set_supported_values(ICodecAPI* codec, const std::vector<CodecApiValue>& values) {
  // The pointer is null for a transform without ICodecAPI, which then runs on its media types
  // alone.
  if (codec == nullptr) return;
  for (const CodecApiValue& v : values) {
    const GUID key = property_guid(v.property);
    if (SUCCEEDED(codec->IsSupported(&key))) (void)set_codec_value(codec, v);
  }
}

std::string friendly_name(IMFActivate* activate) {
  wchar_t* text = nullptr;
  UINT32 length = 0;
  if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length)) ||
      text == nullptr) {
    return std::string(kUnknownMftName);
  }
  // Converted before the free below: the string was allocated for us by GetAllocatedString and is
  // ours to release.
  std::string name = base::wide_to_utf8(std::wstring_view(text, length));
  CoTaskMemFree(text);
  return name;
}

std::string clsid_text(IMFActivate* activate) {
  GUID clsid{};
  if (FAILED(activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid))) return {};
  wchar_t text[64] = {};
  const int n = StringFromGUID2(clsid, text, 64);
  // The count includes the terminating null, hence n - 1 below, and it is 0 when the buffer is too
  // small. A GUID in braces takes 38 characters and the null, so 64 is enough.
  if (n <= 1) return {};
  return base::wide_to_utf8(std::wstring_view(text, static_cast<size_t>(n - 1)));
}

}  // namespace

// Media Foundation counts its start-ups, so these objects may nest, and the platform stays up
// until the last one is gone. A failed start creates no object and so causes no unmatched
// MFShutdown.
base::PlatformResult<std::unique_ptr<MfStarted>> MfStarted::start() {
  const HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  return std::unique_ptr<MfStarted>(new MfStarted);
}

MfStarted::~MfStarted() {
  (void)MFShutdown();
}

base::PlatformResult<std::vector<MftFound>> enumerate_h264_mfts(MftKind kind) {
  const MftTypeInfo wanted = mft_enum_output_type();
  const MFT_REGISTER_TYPE_INFO output{media_guid(static_cast<uint64_t>(wanted.major)),
                                      media_guid(static_cast<uint64_t>(wanted.subtype))};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  // Filters by output type only; the null input type leaves the input open, and NV12 is settled
  // later in configure().
  const HRESULT hr =
      MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, mft_enum_flags(kind), nullptr, &output, &found, &count);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  std::vector<MftFound> out;
  for (UINT32 i = 0; i < count; ++i) {
    if (found[i] == nullptr) continue;
    ComPtr<IMFActivate> activate;
    // Attach takes the reference over without adding one, so a transform skipped by the test below
    // is released as well.
    activate.Attach(found[i]);  // the array's reference is ours to release
    if (kind == MftKind::software && !is_microsoft_h264_encoder(clsid_text(activate.Get())))
      continue;
    // Braced initialisers are evaluated from left to right, so the name is read before activate is
    // moved away.
    out.push_back(MftFound{friendly_name(activate.Get()), kind, std::move(activate)});
  }
  // Frees the array itself; the references it held now belong to the ComPtrs.
  CoTaskMemFree(found);
  return out;
}

base::PlatformResult<std::unique_ptr<MfEncoder>> MfEncoder::open(const MftFound& candidate,
                                                                 IUnknown* d3d_device,
                                                                 const EncoderSettings& limited) {
  auto started = MfStarted::start();
  if (!started) return std::unexpected(started.error());
  std::unique_ptr<MfEncoder> e(new MfEncoder);
  // The encoder keeps a start-up of its own, so it does not depend on how long the caller holds
  // one.
  e->started_ = std::move(*started);
  e->settings_ = limited;
  // On failure e is destroyed here, and its destructor shuts down and releases whatever
  // configure() had got hold of.
  if (auto r = e->configure(candidate, d3d_device, limited); !r) return std::unexpected(r.error());
  return e;
}

base::PlatformResult<void> MfEncoder::configure(const MftFound& candidate, IUnknown* d3d_device,
                                                const EncoderSettings& s) {
  // The order of the steps below matters: unlock an asynchronous transform, hand it the device,
  // set the output type and then the input type, ask for buffer needs, and only then begin
  // streaming.
  HRESULT hr = candidate.activate->ActivateObject(IID_PPV_ARGS(&transform_));
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (transform_ == nullptr) return std::unexpected(hr_error(E_NOINTERFACE));

  ComPtr<IMFAttributes> attributes;
  UINT32 async = 0;
  if (SUCCEEDED(transform_->GetAttributes(&attributes)) && attributes != nullptr &&
      SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async != 0) {
    // An asynchronous transform refuses nearly all calls until its client declares, by this
    // attribute, that it knows the event-driven model.
    hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    is_async_ = true;
  }

  // Windows' software encoder reads memory; hardware ones take the device's textures.
  if (d3d_device != nullptr && candidate.kind == MftKind::hardware) {
    UINT token = 0;
    // manager_ is created only on this path, and input_buffer() later takes its presence as the
    // sign that textures can be passed. The token ties ResetDevice to this manager.
    hr = MFCreateDXGIDeviceManager(&token, &manager_);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    if (manager_ == nullptr) {
      std::fputs("MFCreateDXGIDeviceManager returned None\n", stderr);
      std::abort();
    }
    hr = manager_->ResetDevice(d3d_device, token);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    hr = transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                    reinterpret_cast<ULONG_PTR>(manager_.Get()));
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
  }

  // A transform whose streams are simply numbered from 0 may answer E_NOTIMPL, so failure here
  // means stream 0 on both sides and is no error.
  if (FAILED(transform_->GetStreamIDs(1, &input_id_, 1, &output_id_))) {
    input_id_ = 0;
    output_id_ = 0;
  }

  (void)transform_.As(&codec_);
  // This group goes in before the media types are set, and a second one follows after them. A
  // refused value does not stop the configuration.
  set_supported_values(codec_.Get(), codec_api_first_pass(s));

  ComPtr<IMFMediaType> output;
  hr = MFCreateMediaType(&output);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (auto r = apply_entries(output.Get(), output_media_type(s)); !r)
    return std::unexpected(r.error());
  // The output type goes first: Microsoft's H.264 encoder accepts and lists input types only once
  // it is known.
  hr = transform_->SetOutputType(output_id_, output.Get(), 0);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));

  bool input_set = false;
  // Walks the transform's own input types until the index runs out. Other formats are skipped, the
  // first NV12 type it accepts is taken, and one it refuses only moves the search on.
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> offered;
    if (FAILED(transform_->GetInputAvailableType(input_id_, index, &offered)) || offered == nullptr)
      break;
    GUID subtype{};
    if (FAILED(offered->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12)
      continue;
    (void)apply_entries(offered.Get(), offered_input_adjustments(s));
    if (SUCCEEDED(transform_->SetInputType(input_id_, offered.Get(), 0))) {
      input_set = true;
      break;
    }
  }
  // Some transforms offer no usable type, so one is built from scratch; a refusal is now final.
  if (!input_set) {
    ComPtr<IMFMediaType> input;
    hr = MFCreateMediaType(&input);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    if (auto r = apply_entries(input.Get(), input_media_type(s)); !r)
      return std::unexpected(r.error());
    hr = transform_->SetInputType(input_id_, input.Get(), 0);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
  }

  set_supported_values(codec_.Get(), codec_api_second_pass(s));

  // Asked after both types are set, since the buffer size an encoder needs can depend on them.
  MFT_OUTPUT_STREAM_INFO info{};
  hr = transform_->GetOutputStreamInfo(output_id_, &info);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  output_buffer_bytes_ = output_buffer_bytes(info.cbSize);
  provides_samples_ = provides_samples(info.dwFlags);

  if (is_async_) {
    // Only an asynchronous transform gets an event source; for the others events_ stays null and
    // pump_events() returns at once.
    hr = transform_.As(&events_);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
  }

  hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  // Set last, so encode() and drain() do nothing on an encoder whose configuration stopped half
  // way.
  streaming_ = true;
  return {};
}

MfEncoder::~MfEncoder() {
  if (transform_ != nullptr) {
    // Asynchronous transforms are shut down explicitly, while the interface is still held, so that
    // their event queue lets go of its resources; one without IMFShutdown is simply released.
    ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(transform_.As(&shutdown))) (void)shutdown->Shutdown();
  }
  // The interfaces are released in the body because members are destroyed after it: started_ must
  // not call MFShutdown while the transform is still alive.
  codec_.Reset();
  events_.Reset();
  transform_.Reset();
  manager_.Reset();
  pending_.clear();
}

base::PlatformResult<ComPtr<IMFMediaBuffer>> MfEncoder::input_buffer(const Nv12Image& picture,
                                                                     IUnknown* texture,
                                                                     uint32_t subresource) {
  ComPtr<IMFMediaBuffer> buffer;
  // Without a device manager the transform cannot read a texture, so the picture's planes are used
  // instead.
  if (texture != nullptr && manager_ != nullptr) {
    HRESULT hr =
        MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, subresource, FALSE, &buffer);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    DWORD max_length = 0;
    hr = buffer->GetMaxLength(&max_length);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    // Declares the whole surface as valid data; the picture itself is not copied.
    hr = buffer->SetCurrentLength(max_length);
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
    return buffer;
  }
  if (picture.y == nullptr || picture.uv == nullptr) return std::unexpected(hr_error(E_POINTER));
  // Tightly packed NV12: the stride the media type implies is the width.
  const uint32_t w = settings_.width;
  const uint32_t h = settings_.height;
  // A full plane of Y and half as much of UV: 1920x1080 takes 3110400 bytes. size_t keeps the
  // product from wrapping at 32 bits.
  const DWORD bytes = static_cast<DWORD>(size_t{w} * h * 3 / 2);
  HRESULT hr = MFCreateMemoryBuffer(bytes, &buffer);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  BYTE* data = nullptr;
  hr = buffer->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  // Copied row by row because the source stride may be wider than the picture.
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(data + size_t{row} * w, picture.y + row * picture.y_stride, w);
  BYTE* uv = data + size_t{w} * h;
  // U and V are interleaved at half resolution each way, so there are h / 2 rows, each again w
  // bytes long.
  for (uint32_t row = 0; row < h / 2; ++row)
    std::memcpy(uv + size_t{row} * w, picture.uv + row * picture.uv_stride, w);
  (void)buffer->Unlock();
  // A new memory buffer has a current length of 0, and the transform would take it for empty.
  hr = buffer->SetCurrentLength(bytes);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  return buffer;
}

base::PlatformResult<std::vector<EncodedPacket>> MfEncoder::encode(const Nv12Image& picture,
                                                                   IUnknown* texture,
                                                                   uint32_t subresource,
                                                                   int64_t sample_time,
                                                                   int64_t sample_duration) {
  if (!streaming_) return std::vector<EncodedPacket>{};
  if (is_async_) {
    // An asynchronous transform takes one input for each need-input event. With no credit left,
    // this waits for events; outputs that arrive in the meantime go to the queue.
    if (need_input_credits_ == 0) {
      if (auto r = pump_events(true); !r) return std::unexpected(r.error());
    }
    // Tested again so that a wait that ended without a credit cannot push the count below zero.
    if (need_input_credits_ > 0) --need_input_credits_;
  }
  auto buffer = input_buffer(picture, texture, subresource);
  if (!buffer) return std::unexpected(buffer.error());
  ComPtr<IMFSample> sample;
  HRESULT hr = MFCreateSample(&sample);
  // The first failure skips the remaining calls, and its HRESULT is the one returned. Media
  // Foundation counts sample time and duration in units of 100 ns.
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer->Get());
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(sample_time);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(sample_duration);
  if (SUCCEEDED(hr)) hr = transform_->ProcessInput(input_id_, sample.Get(), 0);
  if (FAILED(hr)) return std::unexpected(hr_error(hr));
  if (is_async_) {
    // Handles only the events already there. A packet may therefore come out with a later picture,
    // and an empty result is normal.
    if (auto r = pump_events(false); !r) return std::unexpected(r.error());
  } else {
    // Emptied completely, because a synchronous transform may refuse the next input while it still
    // holds output.
    for (;;) {
      auto got = collect_output();
      if (!got) return std::unexpected(got.error());
      if (!*got) break;
    }
  }
  return take_pending();
}

// True means that the transform gave a sample and may have more; false means nothing for now,
// either because it needs input or because its output format changed. Only real failures become
// errors.
base::PlatformResult<bool> MfEncoder::collect_output() {
  ComPtr<IMFSample> ours;
  // Depending on its stream flags, a transform brings its own samples or expects one with a buffer
  // of at least the size it asked for.
  if (!provides_samples_) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateSample(&ours);
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(output_buffer_bytes_, &buffer);
    if (SUCCEEDED(hr)) hr = ours->AddBuffer(buffer.Get());
    if (FAILED(hr)) return std::unexpected(hr_error(hr));
  }
  MFT_OUTPUT_DATA_BUFFER out{};
  out.dwStreamID = output_id_;
  out.pSample = ours.Get();
  DWORD status = 0;
  const HRESULT hr = transform_->ProcessOutput(0, 1, &out, &status);
  // ProcessOutput may hand back an event collection, also on failure, and the caller has to
  // release it.
  if (out.pEvents != nullptr) out.pEvents->Release();
  ComPtr<IMFSample> sample = ours;
  // A sample from the transform comes with a reference that is ours, so it is attached without
  // adding another. Our own sample is already held by the copy above.
  if (provides_samples_ && out.pSample != nullptr) sample.Attach(out.pSample);
  if (FAILED(hr)) {
    sample.Reset();
    switch (classify_output_failure(static_cast<uint32_t>(hr))) {
      case OutputFailure::stream_change: {
        ComPtr<IMFMediaType> type;
        // The transform wants its output type agreed again. The first type it offers is taken, and
        // false is returned because this call produced no packet.
        if (SUCCEEDED(transform_->GetOutputAvailableType(output_id_, 0, &type)))
          (void)transform_->SetOutputType(output_id_, type.Get(), 0);
        return false;
      }
      case OutputFailure::need_more_input:
        return false;
      case OutputFailure::error:
        break;
    }
    return std::unexpected(hr_error(hr));
  }
  if (sample != nullptr) {
    // A sample may consist of several buffers; joined into one, they make exactly one packet.
    ComPtr<IMFMediaBuffer> contiguous;
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(&contiguous))) {
      BYTE* data = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(contiguous->Lock(&data, nullptr, &length))) {
        // The bytes are copied while the buffer is locked, since the pointer is void after Unlock.
        // An empty sample adds no packet, yet the function still returns true.
        if (length != 0) pending_.emplace_back(data, data + length);
        (void)contiguous->Unlock();
      }
    }
  }
  return true;
}

namespace {

// GetEvent, then GetType: either's failure is the answer's HRESULT.
MftEventAnswer next_event(IMFMediaEventGenerator* events, bool block) {
  ComPtr<IMFMediaEvent> event;
  // With flag 0 the call blocks until an event arrives; with MF_EVENT_FLAG_NO_WAIT an empty queue
  // gives the failure code that pump_events() compares with kNoEventsAvailable.
  HRESULT hr = events->GetEvent(block ? 0 : MF_EVENT_FLAG_NO_WAIT, &event);
  if (FAILED(hr)) return {static_cast<uint32_t>(hr), 0};
  MediaEventType type = 0;
  hr = event->GetType(&type);
  if (FAILED(hr)) return {static_cast<uint32_t>(hr), 0};
  return {0, static_cast<uint32_t>(type)};
}

}  // namespace

base::PlatformResult<void> MfEncoder::pump_events(bool wait) {
  if (events_ == nullptr) return {};
  std::optional<base::PlatformError> error;
  // The callbacks can return only an answer or a bool, so they leave the full error in the local
  // variable for the return below. An empty queue is a failing HRESULT too, but it is only the
  // normal end of a pump that does not wait, and is not recorded.
  const PumpEnd end = pump_mft_events(
      wait, need_input_credits_,
      [&](bool block) {
        const MftEventAnswer a = next_event(events_.Get(), block);
        if (mft_failed(a.hresult) && a.hresult != kNoEventsAvailable)
          error = hr_error(static_cast<HRESULT>(a.hresult));
        return a;
      },
      [&] {
        auto got = collect_output();
        if (!got) error = got.error();
        return got.has_value();
      });
  if (end == PumpEnd::failed && error) return std::unexpected(*error);
  return {};
}

base::PlatformResult<std::vector<EncodedPacket>> MfEncoder::drain() {
  if (!streaming_) return std::vector<EncodedPacket>{};
  // Cleared first, so a second drain() or a late encode() returns an empty list even if this drain
  // fails.
  streaming_ = false;
  (void)transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
  (void)transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  if (is_async_ && events_ != nullptr) {
    std::optional<base::PlatformError> error;
    // Bounded by kDrainTimeoutMs, so a transform that does not report the end of its drain cannot
    // hold the caller for good. The last callback gives up the processor for about a millisecond
    // between polls.
    const bool ok = drain_mft_events(
        SteadyClock{}, std::chrono::milliseconds(kDrainTimeoutMs),
        [&](bool block) { return next_event(events_.Get(), block); },
        [&] {
          auto got = collect_output();
          if (!got) error = got.error();
          return got.has_value();
        },
        [] { Sleep(1); });
    // Without an error from collect_output() the packets gathered so far are still returned, also
    // when the drain did not finish.
    if (!ok && error) return std::unexpected(*error);
  } else {
    // A synchronous transform needs no events here: it gives its remaining samples one by one
    // until it reports that it wants input.
    for (;;) {
      auto got = collect_output();
      if (!got) return std::unexpected(got.error());
      if (!*got) break;
    }
  }
  return take_pending();
}

void MfEncoder::set_value(const CodecApiValue& value) {
  // A refusal is not reported, and a transform without ICodecAPI ignores the call, so bitrate
  // changes and key frame requests are best effort.
  if (codec_ != nullptr) (void)set_codec_value(codec_.Get(), value);
}

std::vector<EncodedPacket> MfEncoder::take_pending() {
  // Moves the packets out oldest first and leaves the queue empty, so no packet is handed over
  // twice.
  std::vector<EncodedPacket> out;
  out.reserve(pending_.size());
  while (!pending_.empty()) {
    out.push_back(std::move(pending_.front()));
    pending_.pop_front();
  }
  return out;
}

}  // namespace sorvan::video
