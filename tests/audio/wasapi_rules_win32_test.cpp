/*
 * Puts fake COM objects on the system's side of the capture code and checks what comes out on the
 * other. For a drain, a scripted client supplies packets and call results, while a recorder keeps
 * what the sink was given. For an activation, a finished operation is passed to the completion
 * handler, which fills a shared slot that activation_result then turns into a client or an error.
 * The fakes count their references like real COM objects, so the tests can also check lifetime.
 */
#include <windows.h>

#include <audioclient.h>
#include <inspectable.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "audio/activation_handler_wasapi.h"
#include "audio/loopback_wasapi.h"

// The rules of the WASAPI layer that need no device: the drain over a capture client that
// hands over a scripted sequence of packets, and the activation's completion handler given
// the system's possible answers.
namespace sorvan::audio {
namespace {

using Microsoft::WRL::ComPtr;

// An error without a code reads as 0, which cannot equal a failing HRESULT.
uint32_t code_of(const base::PlatformError& error) {
  return static_cast<uint32_t>(error.code.value_or(0));
}

// Reference counting and interface lookup shared by the fakes. An object is born with one
// reference, owned by its creator, and deletes itself when the last is released.
template <typename Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Just these two interfaces are answered. The activation case with another interface depends
    // on that: a capture client asked for IAudioClient must refuse.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out carries its own reference, which the caller releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, since Release deletes the derived object through this base.
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Assigning the raw pointer to the ComPtr itself would add a second reference, and the object
// would never be freed.
template <typename T, typename... Args>
ComPtr<T> make_com(Args&&... args) {
  ComPtr<T> p;
  // Takes over the reference the object is born with.
  *p.GetAddressOf() = new T(std::forward<Args>(args)...);
  return p;
}

// Counts Stop; nothing else is ever asked of it here.
class StopCountingClient final : public ComObject<IAudioClient> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME,
                                       const WAVEFORMATEX*, LPCGUID) override {
    // Apart from Stop, the methods fail, so code that came to depend on one would meet an error
    // and not an invented success.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                              WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ++stops;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID, void**) override { return E_NOTIMPL; }

  // Public so that a test can read it through its own ComPtr, which keeps the client alive after
  // the capture is gone.
  int stops = 0;
};

// The defaults describe a good packet with no frames, so a test names just what differs.
// get_buffer and release are the results of the calls that fetch this packet and give it back.
struct ScriptedPacket {
  UINT32 frames = 0;
  DWORD flags = 0;
  bool null_data = false;
  HRESULT get_buffer = S_OK;
  HRESULT release = S_OK;
};

// Hands over its packets in order, each filled with the running sample count from 1, so a
// sink can tell exactly which samples it got.
class ScriptedCaptureClient final : public ComObject<IAudioCaptureClient> {
 public:
  // `then` is the answer to a size query once the script has run out: S_OK with zero frames means
  // no more data, and a failure plays a lost device.
  explicit ScriptedCaptureClient(std::deque<ScriptedPacket> script, HRESULT then = S_OK)
      : script_(std::move(script)), then_(then) {}

  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    if (script_.empty()) {
      *frames = 0;
      return then_;
    }
    *frames = script_.front().frames;
    // The query succeeds even for a packet whose GetBuffer is going to fail, so the two errors can
    // be told apart.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device,
                                      UINT64* counter) override {
    // Noted but not filled in; the drain is expected to pass null for both.
    if (device != nullptr || counter != nullptr) positions_asked = true;
    if (script_.empty()) return AUDCLNT_E_OUT_OF_ORDER;
    const ScriptedPacket& p = script_.front();
    // A refused packet stays at the front and uses up no sample values.
    if (FAILED(p.get_buffer)) return p.get_buffer;
    // Two samples a frame: 480 frames fill 960 values. The storage is reused, so a pointer handed
    // out earlier is good until the next GetBuffer.
    buffer_.resize(size_t{p.frames} * 2);
    std::iota(buffer_.begin(), buffer_.end(), static_cast<int16_t>(next_value_));
    // The count moves on for silent and null packets too, so the values of a later packet show how
    // many samples came before it. After 480 frames the next one starts at 961.
    next_value_ += static_cast<int>(buffer_.size());
    *data = p.null_data ? nullptr : reinterpret_cast<BYTE*>(buffer_.data());
    *frames = p.frames;
    *flags = p.flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    released.push_back(frames);
    // Take the result before the pop destroys the packet. The packet is removed even when the
    // release is scripted to fail, so the next query moves on. A packet must still be in the
    // script here.
    const HRESULT result = script_.front().release;
    script_.pop_front();
    return result;
  }

  std::vector<UINT32> released;
  bool positions_asked = false;

 private:
  std::deque<ScriptedPacket> script_;
  const HRESULT then_;
  std::vector<int16_t> buffer_;
  int next_value_ = 1;
};

// What a drain handed over, in order: samples as they came, silence as a frame count.
struct Recorder final : public CaptureSink {
  void samples(std::span<const int16_t> s) override {
    // Copied, because the span looks into the client's buffer, which the next packet overwrites.
    events.emplace_back(std::vector<int16_t>(s.begin(), s.end()));
  }
  void silence(size_t frames) override { events.emplace_back(frames); }
  // The alternative held tells sound from silence: a vector for samples, a size_t for frames.
  std::vector<std::variant<std::vector<int16_t>, size_t>> events;
};

// The values a packet holds when its first sample is number `from`: counting(1, 960) is 1 to 960,
// the content of a first packet of 480 frames.
std::vector<int16_t> counting(int from, size_t count) {
  std::vector<int16_t> v(count);
  std::iota(v.begin(), v.end(), static_cast<int16_t>(from));
  return v;
}

TEST(WasapiDrain, SamplesSilenceAndNullBuffersInCaptureOrder) {
  auto client = make_com<StopCountingClient>();
  auto capture = make_com<ScriptedCaptureClient>(std::deque<ScriptedPacket>{
      {.frames = 480},
      {.frames = 100, .flags = AUDCLNT_BUFFERFLAGS_SILENT},
      {.frames = 50, .null_data = true},
      {.frames = 200, .flags = AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY},
  });
  auto loopback = make_wasapi_capture(client, capture);
  Recorder sink;
  ASSERT_TRUE(loopback->drain(sink));

  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_EQ(std::get<std::vector<int16_t>>(sink.events[0]), counting(1, 960));
  EXPECT_EQ(std::get<size_t>(sink.events[1]), 100u);
  // A null buffer is reported as silence of the packet's length even though its flags do not say
  // silent.
  EXPECT_EQ(std::get<size_t>(sink.events[2]), 50u);
  // A discontinuity is still sound; the values follow the 300 silent frames' 600 samples.
  EXPECT_EQ(std::get<std::vector<int16_t>>(sink.events[3]), counting(1 + 960 + 200 + 100, 400));
  // Silent and null packets are given back too, with their full frame counts.
  EXPECT_EQ(capture->released, (std::vector<UINT32>{480, 100, 50, 200}));
  EXPECT_FALSE(capture->positions_asked);
  // Draining leaves the client running; destroying the capture is what stops it, once.
  EXPECT_EQ(client->stops, 0);
  loopback.reset();
  EXPECT_EQ(client->stops, 1);
}

TEST(WasapiDrain, FailedReleaseIsIgnored) {
  auto capture = make_com<ScriptedCaptureClient>(std::deque<ScriptedPacket>{
      {.frames = 10, .release = AUDCLNT_E_INVALID_SIZE},
      {.frames = 20},
  });
  auto loopback = make_wasapi_capture(make_com<StopCountingClient>(), capture);
  Recorder sink;
  ASSERT_TRUE(loopback->drain(sink));
  ASSERT_EQ(sink.events.size(), 2u);
  // The second packet's 20 frames, 40 samples, arrive although giving back the first one failed.
  EXPECT_EQ(std::get<std::vector<int16_t>>(sink.events[1]).size(), 40u);
}

// `then` is what the client answers after its script, `expected` the code the drain must report,
// and `delivered_before` the number of sink events that come ahead of the failure.
struct BrokenCase {
  const char* name;
  std::deque<ScriptedPacket> script;
  HRESULT then;
  HRESULT expected;
  size_t delivered_before;
};

class WasapiDrainBroken : public ::testing::TestWithParam<BrokenCase> {};

// A failing query or buffer ends the drain with that call's code, after what came before it.
TEST_P(WasapiDrainBroken, EndsWithTheFailingCall) {
  const BrokenCase& c = GetParam();
  auto loopback = make_wasapi_capture(make_com<StopCountingClient>(),
                                      make_com<ScriptedCaptureClient>(c.script, c.then));
  Recorder sink;
  auto drained = loopback->drain(sink);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().domain, "HRESULT");
  EXPECT_EQ(code_of(drained.error()), static_cast<uint32_t>(c.expected));
  EXPECT_EQ(sink.events.size(), c.delivered_before);
}

// The first two cases fail in the size query, with and without a packet before it. In the last one
// `then` is S_OK, so the error can come from GetBuffer alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, WasapiDrainBroken,
    ::testing::Values(BrokenCase{"DeviceGoneAtFirstQuery",
                                 {},
                                 AUDCLNT_E_DEVICE_INVALIDATED,
                                 AUDCLNT_E_DEVICE_INVALIDATED,
                                 0},
                      BrokenCase{"DeviceGoneAfterAPacket",
                                 {{.frames = 5}},
                                 AUDCLNT_E_DEVICE_INVALIDATED,
                                 AUDCLNT_E_DEVICE_INVALIDATED,
                                 1},
                      BrokenCase{
                          "BufferRefused",
                          {{.frames = 5}, {.frames = 5, .get_buffer = AUDCLNT_E_BUFFER_ERROR}},
                          S_OK,
                          AUDCLNT_E_BUFFER_ERROR,
                          1}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's side of one asynchronous activation.
class FinishedOperation final : public ComObject<IActivateAudioInterfaceAsyncOperation> {
 public:
  // Two separate results: `call` is what GetActivateResult itself returns, and `result` is the
  // outcome of the activation that it reports.
  FinishedOperation(HRESULT call, HRESULT result, ComPtr<IUnknown> activated)
      : call_(call), result_(result), activated_(std::move(activated)) {}
  HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* result, IUnknown** activated) override {
    // When the call itself fails, the outputs are left untouched, so the handler has nothing but
    // the return code to go by.
    if (FAILED(call_)) return call_;
    *result = result_;
    *activated = activated_.Get();
    // The caller gets a reference of its own, while activated_ keeps the one held here.
    if (activated_) activated_->AddRef();
    return S_OK;
  }

 private:
  const HRESULT call_;
  const HRESULT result_;
  ComPtr<IUnknown> activated_;
};

TEST(ActivationHandler, AnswersForItsInterfacesWithOneIdentity) {
  auto slot = std::make_shared<ActivationSlotWasapi>();
  ComPtr<IActivateAudioInterfaceCompletionHandler> handler = make_activation_handler(slot);
  ComPtr<IUnknown> identity;
  ASSERT_HRESULT_SUCCEEDED(handler.As(&identity));
  ComPtr<IAgileObject> agile;
  ASSERT_HRESULT_SUCCEEDED(handler.As(&agile));
  ComPtr<IInspectable> inspectable;
  ASSERT_HRESULT_SUCCEEDED(handler.As(&inspectable));
  // Starts at a value other than 0, so the check below proves that GetIids wrote the count.
  ULONG iid_count = 7;
  IID* iids = nullptr;
  EXPECT_HRESULT_SUCCEEDED(inspectable->GetIids(&iid_count, &iids));
  EXPECT_EQ(iid_count, 0u);
  // Whichever interface is asked, IUnknown is the same object.
  for (IUnknown* from :
       {static_cast<IUnknown*>(agile.Get()), static_cast<IUnknown*>(inspectable.Get())}) {
    ComPtr<IUnknown> again;
    // COM compares objects by their IUnknown pointer, so it has to be the same one from whichever
    // interface it is asked.
    ASSERT_HRESULT_SUCCEEDED(from->QueryInterface(IID_PPV_ARGS(&again)));
    EXPECT_EQ(again.Get(), identity.Get());
  }
  ComPtr<IAudioClient> not_it;
  EXPECT_EQ(handler.As(&not_it), E_NOINTERFACE);
  // A refused query must also clear the output pointer.
  EXPECT_EQ(not_it.Get(), nullptr);

  // Every reference let go: the handler has freed its share of the slot.
  handler.Reset();
  identity.Reset();
  agile.Reset();
  inspectable.Reset();
  // The local shared_ptr is the sole owner left. A leaked reference would keep the handler, and
  // with it a second share, alive.
  EXPECT_EQ(slot.use_count(), 1);
}

// What the operation hands back: no object, one that answers for IAudioClient, or one that does
// not.
enum class Activated { nothing, audio_client, other };

struct CompletionCase {
  const char* name;
  bool null_operation;
  HRESULT call;
  HRESULT result;
  Activated activated;
  HRESULT expected;  // S_OK: a client comes back
  const char* text;  // the message when the waiter's own, else null
};

class ActivationCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(ActivationCompletion, WaiterGetsWhatTheSystemReported) {
  const CompletionCase& c = GetParam();
  auto slot = std::make_shared<ActivationSlotWasapi>();
  ComPtr<IActivateAudioInterfaceCompletionHandler> handler = make_activation_handler(slot);
  ComPtr<IUnknown> activated;
  if (c.activated == Activated::audio_client) activated = make_com<StopCountingClient>();
  if (c.activated == Activated::other)
    activated = make_com<ScriptedCaptureClient>(std::deque<ScriptedPacket>{});
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
  if (!c.null_operation) operation = make_com<FinishedOperation>(c.call, c.result, activated);
  // The handler returns S_OK for failed activations as well; the failure travels through the slot
  // to the waiter.
  EXPECT_EQ(handler->ActivateCompleted(operation.Get()), S_OK);

  // The deadline is already now. Completion has happened before the wait, so the answer must be
  // done and not timed_out.
  const auto wait = slot->wait_until(base::monotonic_now(), nullptr);
  EXPECT_EQ(wait, ActivationSlotWasapi::Wait::done);
  auto client = activation_result(wait, *slot);
  if (c.expected == S_OK) {
    ASSERT_TRUE(client) << client.error().diagnostic();
    ComPtr<IUnknown> same;
    // The result is an IAudioClient and `activated` an IUnknown, so both are compared as IUnknown
    // to show that the very same object came through.
    ASSERT_HRESULT_SUCCEEDED(client->As(&same));
    EXPECT_EQ(same.Get(), activated.Get());
    return;
  }
  ASSERT_FALSE(client);
  EXPECT_EQ(code_of(client.error()), static_cast<uint32_t>(c.expected));
  // For failures passed on from the system, just the code is checked.
  if (c.text) {
    EXPECT_EQ(client.error().message, c.text);
  }
}

// ActivationFailed and ResultUnreadable differ in where the error arises: in the reported result,
// or in the call that reads it. The last two cases report success and still must fail, as there is
// no IAudioClient to return.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationCompletion,
    ::testing::Values(
        CompletionCase{"AudioClient", false, S_OK, S_OK, Activated::audio_client, S_OK, nullptr},
        CompletionCase{"NoOperation", true, S_OK, S_OK, Activated::nothing, E_POINTER, nullptr},
        CompletionCase{"ActivationFailed", false, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                       Activated::nothing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
        CompletionCase{"ResultUnreadable", false, E_UNEXPECTED, S_OK, Activated::nothing,
                       E_UNEXPECTED, nullptr},
        CompletionCase{"SuccessWithoutInterface", false, S_OK, S_OK, Activated::nothing,
                       E_NOINTERFACE, "Activated audio interface did not expose IAudioClient"},
        CompletionCase{"SuccessWithAnotherInterface", false, S_OK, S_OK, Activated::other,
                       E_NOINTERFACE, "Activated audio interface did not expose IAudioClient"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivationCompletion, WaitsThatEndWithoutCompletion) {
  // Nothing ever completes this slot, so the errors must follow from the wait's outcome: E_FAIL
  // for a timeout and E_ABORT for a cancelled wait.
  ActivationSlotWasapi slot;
  auto timed_out = activation_result(ActivationSlotWasapi::Wait::timed_out, slot);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(code_of(timed_out.error()), static_cast<uint32_t>(E_FAIL));
  EXPECT_EQ(timed_out.error().message,
            "ActivateAudioInterfaceAsync timed out waiting for completion");
  auto cancelled = activation_result(ActivationSlotWasapi::Wait::cancelled, slot);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(code_of(cancelled.error()), static_cast<uint32_t>(E_ABORT));
}

}  // namespace
}  // namespace sorvan::audio
